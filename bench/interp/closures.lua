-- The same program as closures.qs: closures over upvalues, in tables.
local function make_counter(start, step)
  local value = start
  return function()
    value = value + step
    return value
  end
end

local function make_scaler(k)
  return function(v) return v * k end
end

local function apply_twice(f, v)
  return f(f(v))
end

local counters = {}
for i = 0, 7 do
  counters[i + 1] = make_counter(i, i + 1)
end
local scale = make_scaler(3)
local halve = make_scaler(0.5)
local ops = {total = 0}
function ops.add(v) ops.total = ops.total + v return ops.total end
function ops.reset() ops.total = 0 end
local checksum = 0
for round = 0, 249999 do
  local c = counters[round % 8 + 1]
  local v = c()
  v = apply_twice(scale, v) + halve(v)
  ops.add(v % 1000)
  if ops.total > 1000000 then
    checksum = checksum + ops.total
    ops.reset()
  end
end
return checksum + ops.total
