-- The same program as quicksort.qs: a table indexed from 0.
local function quicksort(a, lo, hi)
  if lo >= hi then
    return
  end
  local pivot = a[math.floor((lo + hi) / 2)]
  local i = lo
  local j = hi
  while i <= j do
    while a[i] < pivot do
      i = i + 1
    end
    while a[j] > pivot do
      j = j - 1
    end
    if i <= j then
      a[i], a[j] = a[j], a[i]
      i = i + 1
      j = j - 1
    end
  end
  quicksort(a, lo, j)
  quicksort(a, i, hi)
end

local n = 20000
local a = {}
local seed = 77
local checksum = 0
for round = 1, 6 do
  for i = 0, n - 1 do
    seed = seed * 16807 % 2147483647
    a[i] = seed % 1000000
  end
  quicksort(a, 0, n - 1)
  local ordered = 1
  for i = 1, n - 1 do
    if a[i - 1] > a[i] then
      ordered = 0
    end
  end
  checksum = checksum * 7 + a[0] + a[math.floor(n / 2)] * 3 + a[n - 1] * 5 + ordered
end
return checksum
