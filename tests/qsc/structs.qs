// Structs, arrays and function values: a struct literal whose function
// member is bound to it, a constructor with static methods shared by its
// structs, nested arrays written through two levels, compound stores into
// fields of elements, and function values called from locals and arguments.
function main() {
    var counter = {n: 10, add: function(k) { n += k; return n; }};
    counter.add(5);
    show_debug_message(counter.add(1));
    var p = new Point(3, 4);
    var q = p.plus(new Point(1, 1));
    show_debug_message(string(q.x) + "," + string(q.y) + " " + string(q.length()));
    show_debug_message(p.plus == q.plus);
    var grid = [];
    for (var y = 0; y < 3; y++) {
        grid[y] = array_create(4, y);
    }
    grid[2][3] = 9;
    grid[1][0] += 5;
    show_debug_message(grid[2][3] + grid[1][0] + grid[0][1]);
    var cube = [[[0, 1]]];
    cube[0][0][1] = 6;
    show_debug_message(cube[0][0][1]);
    var list = [{v: 1}, {v: 2}];
    list[1].v += 40;
    list[0].v *= 3;
    show_debug_message(list[0].v + list[1].v);
    var f = twice;
    var g = function(v) { return v + 100; };
    show_debug_message(apply(f, 4) + g(1));
    return array_length(grid);
}

function twice(v) {
    return v * 2;
}

function apply(fn, v) {
    return fn(fn(v));
}

function Point(_x, _y) constructor {
    x = _x;
    y = _y;
    static plus = function(o) { return new Point(x + o.x, y + o.y); };
    static length = function() { return sqrt(x * x + y * y); };
}
//> 16
//> 4,5 6.40
//> 1
//> 15
//> 6
//> 45
//> 117
//> 3
