// Callbacks from built-ins: an inventory of item structs mapped, filtered,
// reduced and visited with array_map, array_filter, array_reduce and
// array_foreach, each callback a function value.
function main() {
    var items = [];
    for (var i = 0; i < 2000; i++) {
        items[i] = {id: i, weight: (i * 37) % 50 + 1, value: (i * 53) % 200, kind: i % 5};
    }
    var stats = {heavy: 0, visits: 0};
    var total = 0;
    for (var round = 0; round < 200; round++) {
        var prices = array_map(items, function(item, index) {
            return item.value * 2 + item.weight;
        });
        var heavy = array_filter(items, function(item, index) {
            return item.weight > 40;
        });
        var sum = array_reduce(prices, function(acc, price, index) {
            return acc + price;
        }, 0);
        array_foreach(heavy, method(stats, function(item, index) {
            heavy += item.weight;
            visits++;
        }));
        total += sum + array_length(heavy);
    }
    return total * 1000 + stats.heavy + stats.visits;
}
//> 89883720000
