// Closure calls: counters and accumulators made as method values bound to
// structs of their own state, kept in arrays and struct fields, and called
// through those values.
function make_counter(start, step) {
    var state = {value: start, step: step};
    return method(state, function() {
        value += step;
        return value;
    });
}

function make_scaler(k) {
    return method({k: k}, function(v) { return v * k; });
}

function apply_twice(f, v) {
    return f(f(v));
}

function main() {
    var counters = [];
    for (var i = 0; i < 8; i++) {
        counters[i] = make_counter(i, i + 1);
    }
    var scale = make_scaler(3);
    var halve = make_scaler(0.5);
    var ops = {
        total: 0,
        add: function(v) { total += v; return total; },
        reset: function() { total = 0; }
    };
    var checksum = 0;
    for (var round = 0; round < 250000; round++) {
        var c = counters[round % 8];
        var v = c();
        v = apply_twice(scale, v) + halve(v);
        ops.add(v % 1000);
        if (ops.total > 1000000) {
            checksum += ops.total;
            ops.reset();
        }
    }
    return checksum + ops.total;
}
//> 124935750
