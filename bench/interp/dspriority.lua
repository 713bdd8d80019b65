-- The same program as dspriority.qs: a binary heap of {priority, cell}
-- pairs stands in for the priority structure.
local function push(heap, value, priority)
  local n = #heap + 1
  heap[n] = {priority, value}
  while n > 1 do
    local parent = math.floor(n / 2)
    if heap[parent][1] <= heap[n][1] then break end
    heap[parent], heap[n] = heap[n], heap[parent]
    n = parent
  end
end

local function pop(heap)
  local top = heap[1]
  local last = heap[#heap]
  heap[#heap] = nil
  local n = #heap
  if n > 0 then
    heap[1] = last
    local i = 1
    while true do
      local child = i * 2
      if child > n then break end
      if child + 1 <= n and heap[child + 1][1] < heap[child][1] then child = child + 1 end
      if heap[child][1] >= heap[i][1] then break end
      heap[i], heap[child] = heap[child], heap[i]
      i = child
    end
  end
  return top[2], top[1]
end

local w = 48
local h = 48
local cost = {}
local seed = 11
for i = 0, w * h - 1 do
  seed = seed * 16807 % 2147483647
  cost[i] = 1 + seed % 9
end
local dist = {}
local checksum = 0
for run = 0, 23 do
  local queue = {}
  for i = 0, w * h - 1 do
    dist[i] = 1000000000
  end
  local start = (run * 389) % (w * h)
  dist[start] = 0
  push(queue, start, 0)
  local pops = 0
  while #queue > 0 do
    local cell, pri = pop(queue)
    pops = pops + 1
    if pri <= dist[cell] then
      local cx = cell % w
      local cy = math.floor(cell / w)
      if cx > 0 then
        local n = cell - 1
        local d = pri + cost[n]
        if d < dist[n] then dist[n] = d push(queue, n, d) end
      end
      if cx < w - 1 then
        local n = cell + 1
        local d = pri + cost[n]
        if d < dist[n] then dist[n] = d push(queue, n, d) end
      end
      if cy > 0 then
        local n = cell - w
        local d = pri + cost[n]
        if d < dist[n] then dist[n] = d push(queue, n, d) end
      end
      if cy < h - 1 then
        local n = cell + w
        local d = pri + cost[n]
        if d < dist[n] then dist[n] = d push(queue, n, d) end
      end
    end
  end
  local total = 0
  for i = 0, w * h - 1 do
    total = total + dist[i]
  end
  checksum = (checksum * 31 + total) % 1000000007
end
return checksum
