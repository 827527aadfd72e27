var list = "", i, total = 0, n;
for (i = 1; i <= 2000; i++) list = list + "item" + i + "\t";
list = list.substr(0, list.length - 1);
n = list.split("\t").length;
for (i = 1; i <= n; i++) total = total + list.split("\t")[i - 1].length;
WScript.Echo(n + " " + total);
