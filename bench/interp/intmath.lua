-- The same steps as intmath.qxa. Lua 5.4 has the integer operators; LuaJIT
-- has neither // nor the bit operators, so it runs the same loop with its
-- bit library and a floor of the quotient. The chosen form is compiled once.
local run = INTMATH_RUN
if not run then
  if bit then
    run = assert(loadstring([[
      local band, bxor, floor = bit.band, bit.bxor, math.floor
      local s = 0
      local i = 0
      while i < 2000000 do
        s = s + i % 7 + floor(i / 3) + band(i, 255) + bxor(i, 5)
        if i % 5 == 0 then s = s + 1 end
        i = i + 1
      end
      return s]]))
  else
    run = assert(load([[
      local s = 0
      local i = 0
      while i < 2000000 do
        s = s + i % 7 + i // 3 + (i & 255) + (i ~ 5)
        if i % 5 == 0 then s = s + 1 end
        i = i + 1
      end
      return s]]))
  end
  INTMATH_RUN = run
end
return run()
