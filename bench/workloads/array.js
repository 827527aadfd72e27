var a = new Array(100000), i, total = 0, round;
for (round = 1; round <= 3; round++) {
   for (i = 0; i < 100000; i++) a[i] = i % 1000;
   for (i = 0; i < 100000; i++) total = total + a[i];
}
WScript.Echo(total);
