-- wrk script: every request posts one multipart form with an original and one compared document,
-- as the upload page does for a single comparison.
--   wrk -s post.lua URL -- ORIGINAL COMPARED
local boundary = "----talmirLoadTestBoundary0123456789"

local function read(path)
  local f = assert(io.open(path, "rb"))
  local data = f:read("*a")
  f:close()
  return data
end

local function part(field, path)
  local name = path:match("([^/]+)$")
  return "--" .. boundary .. "\r\n" ..
         'Content-Disposition: form-data; name="' .. field .. '"; filename="' .. name .. '"\r\n' ..
         "Content-Type: application/octet-stream\r\n\r\n" .. read(path) .. "\r\n"
end

function init(args)
  assert(#args == 2, "usage: wrk -s post.lua URL -- ORIGINAL COMPARED")
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
  wrk.body = part("original", args[1]) .. part("compare", args[2]) .. "--" .. boundary .. "--\r\n"
end

local failures = 0
function response(status, headers, body)
  if status ~= 200 then failures = failures + 1 end
end

function done(summary, latency, requests)
  io.write(string.format("p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms; %d requests, %d errors\n",
                         latency:percentile(50) / 1000, latency:percentile(90) / 1000,
                         latency:percentile(99) / 1000, latency.max / 1000, summary.requests,
                         summary.errors.connect + summary.errors.read + summary.errors.write +
                         summary.errors.status + summary.errors.timeout))
end
