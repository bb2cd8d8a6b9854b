-- wrk script for bench/whole/run.sh: one route per request, or the mixed routes in turn
-- (the soak). Every reply is checked: status 200 and, when it is JSON (the API's
-- envelope: the API answers its errors with status 200), "code":"ok" in it. A note save
-- is a block post of the note's new blocks then a document post naming them, as the
-- editor makes it.
--   wrk ... -s mixed.lua URL -- <zone> <route|mixed> <blocks> <path>...
-- The paths name, in this order: the zone list, the note as HTML, the image, its
-- thumbnail, the book page. KIV_CHECK_LUA names bench/api/check.lua; KIV_PAUSE_MS, when
-- set, makes each connection wait that long before each request (a moderate load).
dofile(os.getenv("KIV_CHECK_LUA"))
local check_setup, check_init, check_response = setup, init, response
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("worker", counter)
  check_setup(thread)
end

function init(args)
  check_init({})
  zone, route, blocks = args[1], args[2], tonumber(args[3])
  paths = { ping = "/state/ping", zones = args[4], html = args[5], image = args[6],
            thumbnail = args[7], book = args[8] }
  order = { "ping", "zones", "html", "save", "image", "thumbnail", "book" }
  turn, saves, block_post = 0, 0, true
end

local function save_request()
  local headers = { ["Content-Type"] = "application/json" }
  for name, value in pairs(wrk.headers) do headers[name] = value end
  local prefix = "w" .. worker .. "-"
  if block_post then
    saves = saves + 1
    local items = {}
    for b = 0, blocks - 1 do
      items[#items + 1] = string.format(
        '{"id":"%sb%d-%d","create_at":%d,"category":"kivx","data":{"type":"paragraph",'
          .. '"content":[{"type":"text","text":"Paragraph %d of the load note, with some words."}]}}',
        prefix, saves, b, saves, b)
    end
    block_post = false
    return wrk.format("POST", "/api/" .. zone .. "/note/block/post", headers,
      '{"items":[' .. table.concat(items, ",") .. "]}")
  end
  local refs = {}
  for b = 0, blocks - 1 do
    refs[#refs + 1] = string.format('{"bid":"%sb%d-%d@%d","indent":0,"collapse":false}',
      prefix, saves, b, saves)
  end
  block_post = true
  return wrk.format("POST", "/api/" .. zone .. "/note/post", headers,
    string.format('{"items":[{"id":"%snote","create_at":%d,"title":"Load note",'
      .. '"category":"kivx","data":{"ver":1,"body":[%s]}}]}', prefix, saves,
      table.concat(refs, ",")))
end

function request()
  local name = route
  if route == "mixed" then
    -- A save is two requests; the next route comes after its second.
    if block_post then turn = turn % #order + 1 end
    name = order[turn]
  end
  if name == "save" then return save_request() end
  return wrk.format("GET", paths[name])
end

function response(status, headers, body)
  -- A thread's connections answer in any order: the reply tells what it is.
  local type = headers["Content-Type"] or headers["content-type"] or ""
  want_json = string.find(type, "application/json", 1, true) ~= nil
  check_response(status, headers, body)
end

-- wrk looks for delay() once, when it loads the script: defined only for a paced run.
local pause = tonumber(os.getenv("KIV_PAUSE_MS") or "")
if pause then
  function delay()
    return pause
  end
end
