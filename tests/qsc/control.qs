// Statements and operators: loops with break and continue, do/until,
// repeat, the short-circuit operators (the right side not evaluated when
// the left decides), ?:, div and %, and folded constants.
function main() {
    var s = 0;
    for (var i = 0; i < 10; i++) {
        if (i == 3) {
            continue;
        }
        if (i == 8) {
            break;
        }
        s += i;
    }
    show_debug_message(s);
    var n = 0;
    do {
        n += 3;
    } until (n > 10);
    show_debug_message(n);
    repeat (4) {
        n--;
    }
    show_debug_message(n);
    global.calls = 0;
    var t = 0;
    if (n > 100 && touch()) {
        t = 1;
    }
    if (n < 100 || touch()) {
        t += 2;
    }
    show_debug_message(string(t) + " " + string(global.calls));
    show_debug_message(n > 5 ? "big" : "small");
    show_debug_message(string(17 div 5) + " " + string(17 % 5) + " " + string(3 / 4));
    var a = 7;
    var b = 2;
    show_debug_message(string(a div b) + " " + string(a % b) + " " + string(a / b) + " " + string(-a));
    show_debug_message(string(a & 3) + " " + string(a | 8) + " " + string(a ^ 1) + " " + string(a << 2) + " " +
                       string(a >> 1));
    while (true) {
        a--;
        if (!(a > 2)) {
            break;
        }
    }
    return a;
}

function touch() {
    global.calls++;
    return true;
}
//> 25
//> 12
//> 8
//> 2 0
//> big
//> 3 2 0.75
//> 3 1 3.50 -7
//> 3 15 6 28 3
//> 2
