-- The same program as life.qs: rows as tables in a table, indexed from 0
-- as the script's arrays are.
local function make_board(w, h)
  local rows = {}
  for y = 0, h - 1 do
    local row = {}
    for x = 0, w - 1 do row[x] = 0 end
    rows[y] = row
  end
  return rows
end

local function step(board, next, w, h)
  local alive = 0
  for y = 0, h - 1 do
    local up = board[(y + h - 1) % h]
    local row = board[y]
    local down = board[(y + 1) % h]
    for x = 0, w - 1 do
      local left = (x + w - 1) % w
      local right = (x + 1) % w
      local n = up[left] + up[x] + up[right] + row[left] + row[right] + down[left] + down[x] + down[right]
      local cell = 0
      if n == 3 or (n == 2 and row[x] == 1) then
        cell = 1
        alive = alive + 1
      end
      next[y][x] = cell
    end
  end
  return alive
end

local w = 64
local h = 48
local board = make_board(w, h)
local next = make_board(w, h)
local seed = 99
for y = 0, h - 1 do
  for x = 0, w - 1 do
    seed = seed * 16807 % 2147483647
    board[y][x] = seed % 3 == 0 and 1 or 0
  end
end
local history = 0
for gen = 1, 300 do
  local alive = step(board, next, w, h)
  history = (history * 31 + alive) % 1000000007
  board, next = next, board
end
return history
