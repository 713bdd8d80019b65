// Recursive quicksort in script over an array of numbers (the middle
// element as pivot, Hoare partitioning), sorting fresh random data each
// round and checking the order.
function quicksort(a, lo, hi) {
    if (lo >= hi) {
        return;
    }
    var pivot = a[(lo + hi) div 2];
    var i = lo;
    var j = hi;
    while (i <= j) {
        while (a[i] < pivot) {
            i++;
        }
        while (a[j] > pivot) {
            j--;
        }
        if (i <= j) {
            var t = a[i];
            a[i] = a[j];
            a[j] = t;
            i++;
            j--;
        }
    }
    quicksort(a, lo, j);
    quicksort(a, i, hi);
}

function main() {
    var n = 20000;
    var a = array_create(n, 0);
    var seed = 77;
    var checksum = 0;
    for (var round = 0; round < 6; round++) {
        for (var i = 0; i < n; i++) {
            seed = seed * 16807 % 2147483647;
            a[i] = seed % 1000000;
        }
        quicksort(a, 0, n - 1);
        var ordered = 1;
        for (var i = 1; i < n; i++) {
            if (a[i - 1] > a[i]) {
                ordered = 0;
            }
        }
        checksum = checksum * 7 + a[0] + a[n div 2] * 3 + a[n - 1] * 5 + ordered;
    }
    return checksum;
}
//> 127163083531
