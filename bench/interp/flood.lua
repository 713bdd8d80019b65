-- The same program as flood.qs: flat tables indexed from 0.
local w = 96
local h = 64
local walls = {}
local seed = 2024
for i = 0, w * h - 1 do
  seed = seed * 16807 % 2147483647
  walls[i] = seed % 100 < 28 and 1 or 0
end
local dist = {}
local queue = {}
local checksum = 0
local dx = {1, -1, 0, 0}
local dy = {0, 0, 1, -1}
for run = 0, 35 do
  for i = 0, w * h - 1 do
    dist[i] = -1
  end
  local start = (run * 997) % (w * h)
  walls[start] = 0
  dist[start] = 0
  queue[0] = start
  local head = 0
  local tail = 1
  local reached = 0
  local far = 0
  while head < tail do
    local cell = queue[head]
    head = head + 1
    local cx = cell % w
    local cy = math.floor(cell / w)
    local d = dist[cell] + 1
    for k = 1, 4 do
      local nx = cx + dx[k]
      local ny = cy + dy[k]
      if nx >= 0 and nx < w and ny >= 0 and ny < h then
        local next = ny * w + nx
        if walls[next] == 0 and dist[next] < 0 then
          dist[next] = d
          queue[tail] = next
          tail = tail + 1
          reached = reached + 1
          if d > far then
            far = d
          end
        end
      end
    end
  end
  checksum = (checksum * 7 + reached * 1000 + far) % 1000000007
end
return checksum
