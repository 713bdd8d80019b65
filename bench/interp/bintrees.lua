-- The same program as bintrees.qs.
local function make_tree(depth)
  if depth <= 0 then
    return {left = nil, right = nil}
  end
  return {left = make_tree(depth - 1), right = make_tree(depth - 1)}
end

local function check_tree(node)
  if node.left == nil then
    return 1
  end
  return 1 + check_tree(node.left) + check_tree(node.right)
end

local max_depth = 12
local total = check_tree(make_tree(max_depth + 1))
local long_lived = make_tree(max_depth)
for depth = 4, max_depth, 2 do
  local iterations = 2 ^ (max_depth - depth + 4)
  local sum = 0
  for i = 1, iterations do
    sum = sum + check_tree(make_tree(depth))
  end
  total = total + sum
end
return total + check_tree(long_lived)
