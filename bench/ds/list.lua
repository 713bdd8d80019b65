local N = N
local l = {}
local i = 0
while i < N do
  l[#l + 1] = i
  i = i + 1
end
local s = 0
i = 0
while i < N do
  s = s + l[i + 1]
  i = i + 1
end
l = nil
return s
