-- The same program as format.qs. The script's string() of a number prints
-- a whole number without decimals and any other number with two;
-- string_format(n, 6, 1) gives six places before the point, so "%8.1f".
local function str(n)
  if n == math.floor(n) then
    return string.format("%d", n)
  end
  return string.format("%.2f", n)
end

local function pad2(n)
  if n < 10 then return "0" .. str(n) end
  return str(n)
end

local function timer_text(frames)
  local seconds = math.floor(frames / 60)
  return str(math.floor(seconds / 60)) .. ":" .. pad2(seconds % 60) .. "." .. pad2(frames % 60)
end

local checksum = 0
local x = 12.5
local y = 300.25
for frame = 0, 23999 do
  local score = frame * 37
  local label = "Score: " .. str(score) .. "  Lives: " .. str(3 - frame % 4)
  local timer = "Time " .. timer_text(frame * 3)
  local pos = "pos " .. string.format("%.2f", x) .. "," .. string.format("%.2f", y)
  local ratio = str(frame % 100 / 7) .. "%"
  local speed = string.format("%8.1f", frame * 0.37)
  x = x + 0.77
  y = y - 0.13
  checksum = checksum + #label + #timer * 3 + #pos * 7
  checksum = checksum + #ratio * 11 + #speed * 13
  checksum = checksum + string.byte(pos, #pos) + string.byte(ratio, 1)
end
return checksum
