// Calls made while a 4-byte integer lies below their arguments (the left
// side of "1 + f(x)"), so that the arguments as pushed are not 8-byte
// aligned: scripts, built-ins, methods and padded calls all see their
// arguments and return their values where the caller reads them (a
// sanitizer build checks every access).
function main() {
    var s = 1 + add(2, 3);
    show_debug_message(s);
    show_debug_message(1 + string_length("four") + 10 * add(1, 1));
    var o = {k: 4, times: function(v) { return v * k; }};
    show_debug_message(3 + o.times(5));
    show_debug_message(2 + padded(7));
    show_debug_message(1 + depth(6));
    show_debug_message(1 + max(3, 9, 4));
    return 1 + add(add(1, 2), 1 + add(3, 4));
}

function add(a, b) {
    return a + b;
}

function padded(a, b, c) {
    return a + (b == undefined ? 100 : 0) + (c == undefined ? 1000 : 0);
}

function depth(n) {
    if (n == 0) {
        return 0;
    }
    return 1 + depth(n - 1);
}
//> 6
//> 25
//> 23
//> 1109
//> 7
//> 10
//> 12
