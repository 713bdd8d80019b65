// Trees of structs: complete binary trees made bottom up, walked and
// dropped, with one long-lived tree kept across the passes.
function make_tree(depth) {
    if (depth <= 0) {
        return {left: undefined, right: undefined};
    }
    return {left: make_tree(depth - 1), right: make_tree(depth - 1)};
}

function check_tree(node) {
    if (node.left == undefined) {
        return 1;
    }
    return 1 + check_tree(node.left) + check_tree(node.right);
}

function main() {
    var max_depth = 12;
    var total = check_tree(make_tree(max_depth + 1));
    var long_lived = make_tree(max_depth);
    for (var depth = 4; depth <= max_depth; depth += 2) {
        var iterations = 1 << (max_depth - depth + 4);
        var sum = 0;
        for (var i = 0; i < iterations; i++) {
            sum += check_tree(make_tree(depth));
        }
        total += sum;
    }
    return total + check_tree(long_lived);
}
//> 674478
