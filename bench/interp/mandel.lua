-- The same program as mandel.qs.
local w = 320
local h = 240
local total = 0
for py = 0, h - 1 do
  local ci = (py - h / 2) * 2.4 / h
  for px = 0, w - 1 do
    local cr = (px - w * 0.62) * 3.2 / w
    local zr = 0.0
    local zi = 0.0
    local n = 0
    while n < 128 do
      local zr2 = zr * zr
      local zi2 = zi * zi
      if zr2 + zi2 > 4.0 then
        break
      end
      zi = 2.0 * zr * zi + ci
      zr = zr2 - zi2 + cr
      n = n + 1
    end
    total = total + n
  end
end
return total
