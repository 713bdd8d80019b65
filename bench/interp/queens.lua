-- The same program as queens.qs: marks in tables indexed from 0.
local function place(row, n, cols, diag1, diag2)
  if row == n then
    return 1
  end
  local count = 0
  for c = 0, n - 1 do
    local d1 = row + c
    local d2 = row - c + n - 1
    if cols[c] == 0 and diag1[d1] == 0 and diag2[d2] == 0 then
      cols[c] = 1
      diag1[d1] = 1
      diag2[d2] = 1
      count = count + place(row + 1, n, cols, diag1, diag2)
      cols[c] = 0
      diag1[d1] = 0
      diag2[d2] = 0
    end
  end
  return count
end

local function zeros(n)
  local t = {}
  for i = 0, n - 1 do t[i] = 0 end
  return t
end

local function solve(n)
  return place(0, n, zeros(n), zeros(2 * n), zeros(2 * n))
end

local checksum = 0
for n = 4, 11 do
  checksum = (checksum * 1000 + solve(n)) % 1000000007
end
return checksum
