var a = new Array(100000), i, total = 0;
for (i = 0; i < 100000; i++) a[i] = i * 2;
for (i = 0; i < 100000; i++) total = total + a[i];
WScript.Echo(total);
