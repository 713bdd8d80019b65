// Sorting game entities with comparators: a list of sprite structs sorted
// by depth for drawing, then by distance to the player, each pass through
// array_sort with a script comparator reading struct fields (the keys stay
// apart by less than 2^31: a comparator's result is read as a 32-bit integer).
function by_depth(a, b) {
    return a.depth - b.depth;
}

function by_distance(a, b) {
    return a.dist - b.dist;
}

function main() {
    var seed = 7;
    var count = 2000;
    var list = [];
    for (var i = 0; i < count; i++) {
        seed = seed * 16807 % 2147483647;
        var e = {id: i, depth: (seed % 100000) * 2048 + i, x: seed % 640, y: (seed >> 10) % 480, dist: 0};
        list[i] = e;
    }
    var checksum = 0;
    for (var pass = 0; pass < 12; pass++) {
        array_sort(list, by_depth);
        var px = pass * 97 % 640;
        var py = pass * 61 % 480;
        for (var i = 0; i < count; i++) {
            var e = list[i];
            checksum += (i % 7) * e.id;
            var dx = e.x - px;
            var dy = e.y - py;
            e.dist = (dx * dx + dy * dy) * 2048 + e.id;
            e.depth = (e.depth * 31 + pass) % 500009 * 2048 + e.id;
        }
        array_sort(list, by_distance);
        for (var i = 0; i < count; i += 50) {
            checksum += i * list[i].id;
        }
    }
    return checksum;
}
//> 553450402
