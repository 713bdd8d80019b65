// Calls of values, each site run again and again with what it calls
// changing under it: a site that meets a different method each time (struct
// members, static methods of constructed structs, closures bound to
// different structs, numbers naming scripts), a member reassigned between
// two calls, the same methods called from built-ins, and a member removed
// or cleared before the next call.
function Shape(_k) constructor {
    k = _k;
    static area = function(w) {
        return w * k;
    };
    static name = function() {
        return "shape" + string(k);
    };
}

function triple(v) {
    return v * 3;
}

function describe(v) {
    return "d" + string(v);
}

function make_adder(b) {
    return method({b: b}, function(v) {
        return v + b;
    });
}

function call_member(s, v) {
    return s.f(v);
}

function main() {
    var items = [{n: 1, f: function(v) { return v + n; }}, {n: 2, f: function(v) { return v * n; }},
                 {n: 3, f: function(v) { return string(v) + "/" + string(n); }}];
    var out = "";
    for (var i = 0; i < 9; i++) {
        out += string(call_member(items[i % 3], i)) + " ";
    }
    show_debug_message(out + ".");

    var holder = {g: function(v) { return v + 1; }};
    out = "";
    for (var i = 0; i < 5; i++) {
        out += string(holder.g(10)) + " ";
        if (i == 1) {
            holder.g = function(v) { return v * 100; };
        }
        if (i == 3) {
            holder.g = items[1].f;
        }
    }
    show_debug_message(out + ".");

    var total = 0;
    out = "";
    for (var i = 0; i < 4; i++) {
        var s = new Shape(i + 1);
        total += s.area(2);
        out += s.name() + " ";
    }
    show_debug_message(out + string(total));

    var adders = [];
    for (var i = 0; i < 3; i++) {
        adders[i] = make_adder(i * 10);
    }
    out = "";
    for (var i = 0; i < 6; i++) {
        var add = adders[i % 3];
        out += string(add(i)) + " ";
    }
    show_debug_message(out + ".");

    var named = [triple, describe];
    out = "";
    for (var i = 0; i < 4; i++) {
        var fn = named[i % 2];
        out += string(fn(i)) + " ";
    }
    show_debug_message(out + ".");

    out = "";
    for (var i = 0; i < 3; i++) {
        out += string(method_call(adders[i], [100])) + " " + string(script_execute(triple, i)) + " ";
        out += string(array_length(array_map([1, 2], adders[i]))) + " ";
    }
    show_debug_message(out + ".");

    var victim = {m: function() { return "alive"; }};
    var cleared = {m: function() { return "here"; }};
    for (var i = 0; i < 3; i++) {
        try {
            show_debug_message(victim.m());
        } catch (e) {
            show_debug_message("removed: " + string(string_pos("not set before reading it", e.message) > 0));
        }
        try {
            show_debug_message(cleared.m());
        } catch (e) {
            show_debug_message("cleared: " + e.message);
        }
        if (i == 0) {
            variable_struct_remove(victim, "m");
            cleared.m = undefined;
        }
    }
    return 0;
}
//> 1 2 2/3 4 8 5/3 7 14 8/3 .
//> 11 11 1000 1000 20 .
//> shape1 shape2 shape3 shape4 20
//> 0 11 22 3 14 25 .
//> 0 d1 6 d3 .
//> 100 0 2 110 3 2 120 6 2 .
//> alive
//> here
//> removed: 1
//> cleared: Invalid callv target #2
//> removed: 1
//> cleared: Invalid callv target #2
//> 0
