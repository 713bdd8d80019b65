// Float math in locals: the escape counts of a 320 x 240 view of the
// Mandelbrot set, long chains of local-to-local arithmetic with float
// constants in the inner loop.
function main() {
    var w = 320;
    var h = 240;
    var total = 0;
    for (var py = 0; py < h; py++) {
        var ci = (py - h / 2) * 2.4 / h;
        for (var px = 0; px < w; px++) {
            var cr = (px - w * 0.62) * 3.2 / w;
            var zr = 0.0;
            var zi = 0.0;
            var n = 0;
            while (n < 128) {
                var zr2 = zr * zr;
                var zi2 = zi * zi;
                if (zr2 + zi2 > 4.0) {
                    break;
                }
                zi = 2.0 * zr * zi + ci;
                zr = zr2 - zi2 + cr;
                n++;
            }
            total += n;
        }
    }
    return total;
}
//> 2301619
