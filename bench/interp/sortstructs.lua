-- The same program as sortstructs.qs: table.sort with comparators over
-- tables.
local function by_depth(a, b)
  return a.depth < b.depth
end

local function by_distance(a, b)
  return a.dist < b.dist
end

local seed = 7
local count = 2000
local list = {}
for i = 0, count - 1 do
  seed = seed * 16807 % 2147483647
  list[i + 1] = {id = i, depth = (seed % 100000) * 2048 + i, x = seed % 640, y = math.floor(seed / 1024) % 480, dist = 0}
end
local checksum = 0
for pass = 0, 11 do
  table.sort(list, by_depth)
  local px = pass * 97 % 640
  local py = pass * 61 % 480
  for i = 0, count - 1 do
    local e = list[i + 1]
    checksum = checksum + (i % 7) * e.id
    local dx = e.x - px
    local dy = e.y - py
    e.dist = (dx * dx + dy * dy) * 2048 + e.id
    e.depth = (e.depth * 31 + pass) % 500009 * 2048 + e.id
  end
  table.sort(list, by_distance)
  for i = 0, count - 1, 50 do
    checksum = checksum + i * list[i + 1].id
  end
end
return checksum
