-- The same steps as structarr.qxa.
local a = {}
local j = 0
while j < 1000 do
  a[j] = {x = 0, y = j}
  j = j + 1
end
local s = 0
local p = 0
while p < 1000 do
  j = 0
  while j < 1000 do
    a[j].x = a[j].x + 1
    s = s + a[j].x + a[j].y
    j = j + 1
  end
  p = p + 1
end
return s
