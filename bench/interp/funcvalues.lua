-- The same steps as funcvalues.qxa: two calls a turn through function values held in locals.
local function add(a, b) return a + b end
local f = add
local g = add
local s = 0
local i = 0
while i < 1000000 do
  s = f(s, i)
  s = g(s, i)
  i = i + 1
end
return s
