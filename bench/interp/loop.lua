-- The same steps as loop.qxa: a compare, a branch and two additions a turn.
local s = 0
local i = 0
while i < 10000000 do
  s = s + i
  i = i + 1
end
return s
