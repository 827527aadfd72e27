var n = 0, f = 0.0;
for (var i = 1; i <= 300000; i++) {
   n = (n + i * 7) % 1000003;
   f = f + i / 4.0;
   if (n > 500000) n = n - 1;
}
WScript.Echo(n + " " + Math.floor(f / 100));
