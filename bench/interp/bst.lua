-- The same program as bst.qs.
local function new_node(key)
  return {key = key, count = 1, left = nil, right = nil}
end

local function insert(root, key)
  local node = root
  while true do
    if key < node.key then
      if node.left == nil then
        node.left = new_node(key)
        return 1
      end
      node = node.left
    elseif key > node.key then
      if node.right == nil then
        node.right = new_node(key)
        return 1
      end
      node = node.right
    else
      node.count = node.count + 1
      return 0
    end
  end
end

local function find_depth(root, key)
  local node = root
  local depth = 0
  while node ~= nil do
    if key == node.key then
      return depth
    end
    if key < node.key then node = node.left else node = node.right end
    depth = depth + 1
  end
  return -1
end

local function total_depth(node, depth)
  if node == nil then
    return 0
  end
  return depth + total_depth(node.left, depth + 1) + total_depth(node.right, depth + 1)
end

local seed = 42
local root = new_node(1073741823)
local added = 0
for i = 1, 20000 do
  seed = seed * 16807 % 2147483647
  added = added + insert(root, seed % 100000)
end
local found = 0
local misses = 0
for i = 1, 40000 do
  seed = seed * 16807 % 2147483647
  local d = find_depth(root, seed % 100000)
  if d < 0 then
    misses = misses + 1
  else
    found = found + d
  end
end
return added * 1000000000 + found * 10 + misses + total_depth(root, 0)
