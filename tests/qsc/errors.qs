// try/catch: a thrown struct caught a few calls down, a runtime error of
// the engine caught as a value, a return and a break from inside a try
// (which take its record off, so later throws reach the right catch), and
// a throw no try catches.
function main() {
    try {
        deep(3);
    } catch (e) {
        show_debug_message("caught " + e.what + " at " + string(e.depth));
    }
    try {
        var nothing = undefined;
        show_debug_message(nothing.field);
    } catch (e) {
        show_debug_message("runtime error caught");
    }
    show_debug_message(early(1) + early(2));
    var rounds = 0;
    for (var i = 0; i < 5; i++) {
        try {
            rounds++;
            if (i == 2) {
                break;
            }
        } catch (e) {
            show_debug_message("not reached");
        }
    }
    show_debug_message(rounds);
    try {
        throw "after the break";
    } catch (e) {
        show_debug_message(e);
    }
    throw "uncaught";
}

function deep(n) {
    if (n == 0) {
        throw {what: "trouble", depth: 0};
    }
    return deep(n - 1) + 1;
}

function early(k) {
    try {
        if (k == 1) {
            return 10;
        }
        throw k;
    } catch (e) {
        return e * 100;
    }
}
//> caught trouble at 0
//> runtime error caught
//> 210
//> 3
//> after the break
//! uncaught
//exit 1
