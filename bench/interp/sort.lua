-- The same steps as sort.qxa: table.sort with a Lua comparator over 20,000 numbers, ten times.
local a = {}
local x = 1
local s = 0
local function cmp(p, q) return p < q end
for k = 0, 9 do
  for i = 1, 20000 do
    x = (x * 75 + 74) % 65537
    a[i] = x
  end
  table.sort(a, cmp)
  s = s + a[1] + a[20000] + a[10001]
end
return s
