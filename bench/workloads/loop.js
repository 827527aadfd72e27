var total = 0;
for (var i = 1; i <= 1000000; i++) total = total + i % 1000;
WScript.Echo(total);
