// A priority queue of the data-structure library: Dijkstra's shortest
// paths over a 48 x 48 grid of move costs, with a ds_priority of cell
// numbers keyed by distance (stale entries skipped when popped).
function main() {
    var w = 48;
    var h = 48;
    var cost = array_create(w * h, 1);
    var seed = 11;
    for (var i = 0; i < w * h; i++) {
        seed = seed * 16807 % 2147483647;
        cost[i] = 1 + seed % 9;
    }
    var dist = array_create(w * h, 0);
    var queue = ds_priority_create();
    var checksum = 0;
    for (var run = 0; run < 24; run++) {
        for (var i = 0; i < w * h; i++) {
            dist[i] = 1000000000;
        }
        var start = (run * 389) % (w * h);
        dist[start] = 0;
        ds_priority_add(queue, start, 0);
        var pops = 0;
        while (!ds_priority_empty(queue)) {
            var pri = ds_priority_find_priority(queue, ds_priority_find_min(queue));
            var cell = ds_priority_delete_min(queue);
            pops++;
            if (pri > dist[cell]) {
                continue;
            }
            var cx = cell % w;
            var cy = cell div w;
            if (cx > 0) {
                var n = cell - 1;
                var d = pri + cost[n];
                if (d < dist[n]) { dist[n] = d; ds_priority_add(queue, n, d); }
            }
            if (cx < w - 1) {
                var n = cell + 1;
                var d = pri + cost[n];
                if (d < dist[n]) { dist[n] = d; ds_priority_add(queue, n, d); }
            }
            if (cy > 0) {
                var n = cell - w;
                var d = pri + cost[n];
                if (d < dist[n]) { dist[n] = d; ds_priority_add(queue, n, d); }
            }
            if (cy < h - 1) {
                var n = cell + w;
                var d = pri + cost[n];
                if (d < dist[n]) { dist[n] = d; ds_priority_add(queue, n, d); }
            }
        }
        var total = 0;
        for (var i = 0; i < w * h; i++) {
            total += dist[i];
        }
        checksum = (checksum * 31 + total) % 1000000007;
    }
    ds_priority_destroy(queue);
    return checksum;
}
//> 694102273
