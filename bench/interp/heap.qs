// A priority queue written in script: a binary heap of event structs kept
// in an array by time (sift up on push, sift down on pop), used as an
// event scheduler that pops the earliest event and schedules follow-ups.
function heap_push(heap, item) {
    var items = heap.items;
    var i = heap.size;
    heap.size++;
    while (i > 0) {
        var parent = (i - 1) div 2;
        var p = items[parent];
        if (p.time <= item.time) {
            break;
        }
        items[i] = p;
        i = parent;
    }
    items[i] = item;
}

function heap_pop(heap) {
    var items = heap.items;
    var top = items[0];
    heap.size--;
    var n = heap.size;
    if (n == 0) {
        return top;
    }
    var last = items[n];
    var i = 0;
    while (true) {
        var child = i * 2 + 1;
        if (child >= n) {
            break;
        }
        if (child + 1 < n && items[child + 1].time < items[child].time) {
            child++;
        }
        if (items[child].time >= last.time) {
            break;
        }
        items[i] = items[child];
        i = child;
    }
    items[i] = last;
    return top;
}

function main() {
    var heap = {items: array_create(4096, 0), size: 0};
    var seed = 5;
    for (var i = 0; i < 1000; i++) {
        seed = seed * 16807 % 2147483647;
        heap_push(heap, {time: seed % 100000 * 1024 + i, kind: i % 4, id: i});
    }
    var checksum = 0;
    var next_id = 1000;
    for (var step = 0; step < 60000; step++) {
        var ev = heap_pop(heap);
        checksum = (checksum * 3 + ev.id + ev.kind) % 1000000007;
        seed = seed * 16807 % 2147483647;
        heap_push(heap, {time: ev.time + (seed % 5000 + 1) * 1024, kind: (ev.kind + 1) % 4, id: next_id});
        next_id++;
    }
    return checksum * 10000 + heap.size;
}
//> 9308315411000
