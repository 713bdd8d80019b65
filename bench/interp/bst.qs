// A binary search tree of structs: keys of a random sequence inserted one
// by one (duplicates counted), then looked up, and the tree's depth summed.
function new_node(key) {
    return {key: key, count: 1, left: undefined, right: undefined};
}

function insert(root, key) {
    var node = root;
    while (true) {
        if (key < node.key) {
            if (node.left == undefined) {
                node.left = new_node(key);
                return 1;
            }
            node = node.left;
        } else if (key > node.key) {
            if (node.right == undefined) {
                node.right = new_node(key);
                return 1;
            }
            node = node.right;
        } else {
            node.count += 1;
            return 0;
        }
    }
}

function find_depth(root, key) {
    var node = root;
    var depth = 0;
    while (node != undefined) {
        if (key == node.key) {
            return depth;
        }
        node = key < node.key ? node.left : node.right;
        depth++;
    }
    return -1;
}

function total_depth(node, depth) {
    if (node == undefined) {
        return 0;
    }
    return depth + total_depth(node.left, depth + 1) + total_depth(node.right, depth + 1);
}

function main() {
    var seed = 42;
    var root = new_node(1073741823);
    var added = 0;
    for (var i = 0; i < 20000; i++) {
        seed = seed * 16807 % 2147483647;
        added += insert(root, seed % 100000);
    }
    var found = 0;
    var misses = 0;
    for (var i = 0; i < 40000; i++) {
        seed = seed * 16807 % 2147483647;
        var d = find_depth(root, seed % 100000);
        if (d < 0) {
            misses++;
        } else {
            found += d;
        }
    }
    return added * 1000000000 + found * 10 + misses + total_depth(root, 0);
}
//> 18143001649135
