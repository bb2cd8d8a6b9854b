-- wrk script for bench/notes/run.sh: note saves as the editor makes them, a block post
-- of the note's new blocks, then a document post of its new version, each request with
-- versions of their own. Replies are checked as bench/api/check.lua checks them.
--   wrk ... -s save.lua URL -- <zone id> <blocks per note>
-- KIV_CHECK_LUA names bench/api/check.lua.
dofile(os.getenv("KIV_CHECK_LUA"))
local check_setup, check_init = setup, init
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("worker", counter)
  check_setup(thread)
end

function init(args)
  check_init({ "json" })
  zone = args[1]
  blocks = tonumber(args[2])
  saves = 0
  block_post = true
end

local function block_json(id, n, b)
  return string.format(
    '{"id":"%s","create_at":%d,"category":"kivx","data":{"type":"paragraph","content":'
      .. '[{"type":"text","text":"Paragraph %d of the benchmark note, with some words in it."}]}}',
    id, n, b)
end

function request()
  -- The headers given here replace wrk's own (the token of -H among them).
  local headers = { ["Content-Type"] = "application/json" }
  for name, value in pairs(wrk.headers) do headers[name] = value end
  local prefix = "w" .. worker .. "-"
  if block_post then
    saves = saves + 1
    local items = {}
    for b = 0, blocks - 1 do
      items[#items + 1] = block_json(prefix .. "b" .. saves .. "-" .. b, saves, b)
    end
    block_post = false
    return wrk.format("POST", "/api/" .. zone .. "/note/block/post", headers,
      '{"items":[' .. table.concat(items, ",") .. "]}")
  end
  local refs = {}
  for b = 0, blocks - 1 do
    refs[#refs + 1] = string.format('{"bid":"%sb%d-%d@%d","indent":0,"collapse":false}', prefix,
      saves, b, saves)
  end
  block_post = true
  return wrk.format("POST", "/api/" .. zone .. "/note/post", headers,
    string.format('{"items":[{"id":"%snote","create_at":%d,"title":"Benchmark note",'
      .. '"category":"kivx","data":{"ver":1,"body":[%s]}}]}', prefix, saves,
      table.concat(refs, ",")))
end
