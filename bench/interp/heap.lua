-- The same program as heap.qs: a binary heap of tables, indexed from 0.
local function heap_push(heap, item)
  local items = heap.items
  local i = heap.size
  heap.size = heap.size + 1
  while i > 0 do
    local parent = math.floor((i - 1) / 2)
    local p = items[parent]
    if p.time <= item.time then
      break
    end
    items[i] = p
    i = parent
  end
  items[i] = item
end

local function heap_pop(heap)
  local items = heap.items
  local top = items[0]
  heap.size = heap.size - 1
  local n = heap.size
  if n == 0 then
    return top
  end
  local last = items[n]
  local i = 0
  while true do
    local child = i * 2 + 1
    if child >= n then
      break
    end
    if child + 1 < n and items[child + 1].time < items[child].time then
      child = child + 1
    end
    if items[child].time >= last.time then
      break
    end
    items[i] = items[child]
    i = child
  end
  items[i] = last
  return top
end

local heap = {items = {}, size = 0}
local seed = 5
for i = 0, 999 do
  seed = seed * 16807 % 2147483647
  heap_push(heap, {time = seed % 100000 * 1024 + i, kind = i % 4, id = i})
end
local checksum = 0
local next_id = 1000
for step = 1, 60000 do
  local ev = heap_pop(heap)
  checksum = (checksum * 3 + ev.id + ev.kind) % 1000000007
  seed = seed * 16807 % 2147483647
  heap_push(heap, {time = ev.time + (seed % 5000 + 1) * 1024, kind = (ev.kind + 1) % 4, id = next_id})
  next_id = next_id + 1
end
return checksum * 10000 + heap.size
