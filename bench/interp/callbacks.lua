-- The same steps as callbacks.qxa: a map and a for-each helper calling Lua functions per element.
local function map(a, f)
  local b = {}
  for i = 1, #a do b[i] = f(a[i], i - 1) end
  return b
end
local function foreach(a, f)
  for i = 1, #a do f(a[i], i - 1) end
end
local a = {}
for i = 1, 10000 do a[i] = i - 1 end
local t = 0
local function twice(x, i) return x + x end
local function total(x, i) t = t + x end
for k = 1, 100 do
  local b = map(a, twice)
  foreach(b, total)
end
return t
