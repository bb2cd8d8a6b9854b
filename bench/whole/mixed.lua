-- wrk script for bench/whole/run.sh: one route per request, or the mixed routes in turn
-- (the soak). Every reply is checked: status 200 and, when it is JSON (the API's
-- envelope: the API answers its errors with status 200), "code":"ok" in it. A note save
-- is a block post of the note's new blocks then a document post naming them, as the
-- editor makes it.
--   wrk ... -s mixed.lua URL -- <zone> <route|mixed> <blocks> <path>...
-- The paths name, in this order: the zone list, the note as HTML, the image, its
-- thumbnail, the book page. The saves are made by bench/notes/save.lua (KIV_SAVE_LUA),
-- which checks the replies with bench/api/check.lua (KIV_CHECK_LUA). KIV_PAUSE_MS, when
-- set, makes each connection wait that long before each request (a moderate load).
dofile(os.getenv("KIV_SAVE_LUA"))
local save_init, save_request, save_response = init, request, response

function init(args)
  -- save.lua's own: the zone, the blocks a save, the check of the replies.
  save_init({ args[1], args[3] })
  route = args[2]
  paths = { ping = "/state/ping", zones = args[4], html = args[5], image = args[6],
            thumbnail = args[7], book = args[8] }
  order = { "ping", "zones", "html", "save", "image", "thumbnail", "book" }
  turn = 0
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
  save_response(status, headers, body)
end

-- wrk looks for delay() once, when it loads the script: defined only for a paced run.
local pause = tonumber(os.getenv("KIV_PAUSE_MS") or "")
if pause then
  function delay()
    return pause
  end
end
