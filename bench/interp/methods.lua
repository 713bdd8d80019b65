-- The same steps as methods.qxa: a method of a table called with the table as its receiver.
local o = {}
function o.add(self, a, b) return a + b end
local m = o.add
local s = 0
local i = 0
while i < 2000000 do
  s = m(o, s, i)
  i = i + 1
end
return s
