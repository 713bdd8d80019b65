local N = N
local m = {}
local i = 0
while i < N do
  m[i + 0.5] = i
  i = i + 1
end
local s = 0
i = 0
while i < N do
  s = s + m[i + 0.5]
  i = i + 1
end
m = nil
return s
