// Arithmetic and comparisons over every pair of operand kinds: locals,
// arguments, integer and real constants and values left by other
// operations, with the result pushed (an argument of a call) or stored
// into a local; values that are no plain numbers (strings, int64, bools,
// undefined), a zero divisor, NaN and infinities, and comparisons at the
// edge of the epsilon band.
function main() {
    var a = 7;
    var b = 2.5;
    show_debug_message(arith(a, b, 3));
    show_debug_message(arith(-1.25, 4, 0.5));
    show_debug_message(compares(a, b));
    show_debug_message(compares(1, 1.000001));
    show_debug_message(compares(2, 2));
    show_debug_message(compares(-3, 5));
    var s = "ab";
    var t = "cd";
    s = s + t;
    show_debug_message(s);
    var u = s + string(a * 2);
    show_debug_message(u);
    var big = int64(9000000000);
    var count = int64(3);
    var sum = big + a;
    show_debug_message(typeof(big) + " " + typeof(count + count) + " " + string(count * count - 1));
    show_debug_message(typeof(sum) + " " + string(sum));
    sum = a * big;
    show_debug_message(typeof(sum) + " " + string(sum));
    var yes = true;
    var mixed = yes + a;
    show_debug_message(typeof(mixed) + " " + string(mixed));
    var zero = 0;
    var inf = a / zero;
    show_debug_message(string(inf) + " " + string(-a / zero));
    var nan = inf - inf;
    var n = 0;
    if (nan < 1) { n += 1; }
    if (nan == nan) { n += 2; }
    if (nan != 1) { n += 4; }
    if (inf > 1000000) { n += 8; }
    if (inf == inf) { n += 16; }
    show_debug_message(n);
    try {
        var nothing = undefined;
        var x = nothing + a;
        show_debug_message(x);
    } catch (e) {
        show_debug_message("caught");
    }
    return chain(a, b);
}

function arith(p, q, r) {
    var x = 4;
    var y = 0.75;
    var out = "";
    var v = x + y;
    out += string(v) + ",";
    v = x - p;
    out += string(v) + ",";
    v = x * 3;
    out += string(v) + ",";
    v = x / 0.5;
    out += string(v) + ",";
    v = p + x;
    out += string(v) + ",";
    v = p - q;
    out += string(v) + ",";
    v = p * 2;
    out += string(v) + ",";
    v = 10 - x;
    out += string(v) + ",";
    v = 1.5 * p;
    out += string(v) + ",";
    v = (x + y) * x;
    out += string(v) + ",";
    v = (x + y) / p;
    out += string(v) + ",";
    v = (x - y) - 0.25;
    out += string(v) + ",";
    v = (x + 1) * (y - 1);
    out += string(v) + ",";
    out += string(x * y + p / q - r) + ",";
    out += string(p - x) + string(q * y) + string(8 / p);
    return out;
}

function compares(p, q) {
    var x = 2;
    var bits = 0;
    if (p < q) { bits += 1; }
    if (p <= q) { bits += 2; }
    if (p == q) { bits += 4; }
    if (p != q) { bits += 8; }
    if (p >= q) { bits += 16; }
    if (p > q) { bits += 32; }
    if (x < p) { bits += 64; }
    if (p > 2) { bits += 128; }
    if (3 > q) { bits += 256; }
    if (x * p > q) { bits += 512; }
    if (q <= x + 0.5) { bits += 1024; }
    if (x == 2.000001) { bits += 2048; }
    if (p - q < x) { bits += 4096; }
    return bits;
}

function chain(p, q) {
    var total = 0;
    for (var i = 0; i < 10; i++) {
        var w = i * 0.5 + p;
        total += w * w - q / (i + 1);
        if (total > 100 && w < 9) {
            total -= 50;
        }
    }
    return total;
}
//> 4.75,-3,12,8,11,4.50,14,6,10.50,19,0.68,3,-1.25,2.80,31.881.14
//> 4.75,5.25,12,8,2.75,-5.25,-2.50,6,-1.88,19,-3.80,3,-1.25,2.19,-5.253-6.40
//> 4088
//> 7958
//> 7958
//> 6155
//> abcd
//> abcd14
//> int64 int64 8
//> number 9000000007
//> number 63000000000
//> number 8
//> inf -inf
//> 24
//> caught
//> 718.93
