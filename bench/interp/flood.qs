// Path finding on a tile grid: breadth-first flood fills from several
// starts over a 96 x 64 map of walls, with an array used as the queue of
// cells (a head index walking it) and a grid of distances.
function main() {
    var w = 96;
    var h = 64;
    var walls = array_create(w * h, 0);
    var seed = 2024;
    for (var i = 0; i < w * h; i++) {
        seed = seed * 16807 % 2147483647;
        if (seed % 100 < 28) {
            walls[i] = 1;
        }
    }
    var dist = array_create(w * h, -1);
    var queue = array_create(w * h, 0);
    var checksum = 0;
    var dx = [1, -1, 0, 0];
    var dy = [0, 0, 1, -1];
    for (var run = 0; run < 36; run++) {
        for (var i = 0; i < w * h; i++) {
            dist[i] = -1;
        }
        var start = (run * 997) % (w * h);
        walls[start] = 0;
        dist[start] = 0;
        queue[0] = start;
        var head = 0;
        var tail = 1;
        var reached = 0;
        var far = 0;
        while (head < tail) {
            var cell = queue[head];
            head++;
            var cx = cell % w;
            var cy = cell div w;
            var d = dist[cell] + 1;
            for (var k = 0; k < 4; k++) {
                var nx = cx + dx[k];
                var ny = cy + dy[k];
                if (nx >= 0 && nx < w && ny >= 0 && ny < h) {
                    var next = ny * w + nx;
                    if (walls[next] == 0 && dist[next] < 0) {
                        dist[next] = d;
                        queue[tail] = next;
                        tail++;
                        reached++;
                        if (d > far) {
                            far = d;
                        }
                    }
                }
            }
        }
        checksum = (checksum * 7 + reached * 1000 + far) % 1000000007;
    }
    return checksum;
}
//> 578191872
