-- wrk script for bench/api/run.sh: counts the replies that are not what the route should
-- answer. The API answers its errors with status 200 and an error code in the JSON
-- envelope, so the status alone would count a refused token as a success; a reply counts
-- as good when its status is 200 and, when run with the argument "json", its body holds
-- "code":"ok".
--   wrk ... -s check.lua URL -- json|plain
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  want_json = args[1] == "json"
  good = 0
  bad = 0
  first_bad = nil
end

function response(status, headers, body)
  if status == 200 and (not want_json or string.find(body, '"code":"ok"', 1, true)) then
    good = good + 1
  else
    bad = bad + 1
    if first_bad == nil then
      first_bad = status .. " " .. string.sub(body or "", 1, 200)
    end
  end
end

function done(summary, latency, requests)
  local all_good, all_bad, sample = 0, 0, nil
  for _, t in ipairs(threads) do
    all_good = all_good + t:get("good")
    all_bad = all_bad + t:get("bad")
    sample = sample or t:get("first_bad")
  end
  io.write(string.format("Checked replies: %d good, %d bad\n", all_good, all_bad))
  if sample ~= nil then
    io.write("First bad reply: " .. sample .. "\n")
  end
end
