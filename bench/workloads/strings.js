var s = "", i, count = 0, pos = 0;
for (i = 1; i <= 2000; i++) s = s + "abcdefghi" + (i % 10);
for (;;) {
   pos = s.indexOf("5", pos);
   if (pos < 0) break;
   count = count + s.substr(pos - 3, 4).length;
   pos = pos + 1;
}
WScript.Echo(s.length + " " + count);
