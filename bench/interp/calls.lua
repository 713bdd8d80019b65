-- The same steps as calls.qxa: two calls of one-argument library functions a turn.
local abs, floor = math.abs, math.floor
local s = 0
local i = 0
while i < 2000000 do
  s = s + abs(i) + floor(i)
  i = i + 1
end
return s
