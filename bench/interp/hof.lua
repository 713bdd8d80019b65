-- The same program as hof.qs: map, filter, reduce and for-each as Lua
-- functions taking callbacks.
local function map(t, f)
  local out = {}
  for i = 1, #t do out[i] = f(t[i], i - 1) end
  return out
end

local function filter(t, f)
  local out = {}
  for i = 1, #t do
    if f(t[i], i - 1) then out[#out + 1] = t[i] end
  end
  return out
end

local function reduce(t, f, acc)
  for i = 1, #t do acc = f(acc, t[i], i - 1) end
  return acc
end

local function foreach(t, f)
  for i = 1, #t do f(t[i], i - 1) end
end

local items = {}
for i = 0, 1999 do
  items[i + 1] = {id = i, weight = (i * 37) % 50 + 1, value = (i * 53) % 200, kind = i % 5}
end
local stats = {heavy = 0, visits = 0}
local total = 0
for round = 1, 200 do
  local prices = map(items, function(item, index)
    return item.value * 2 + item.weight
  end)
  local heavy = filter(items, function(item, index)
    return item.weight > 40
  end)
  local sum = reduce(prices, function(acc, price, index)
    return acc + price
  end, 0)
  foreach(heavy, function(item, index)
    stats.heavy = stats.heavy + item.weight
    stats.visits = stats.visits + 1
  end)
  total = total + sum + #heavy
end
return total * 1000 + stats.heavy + stats.visits
