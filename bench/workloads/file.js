var name = "kor_bench_file.txt";
var fso = new ActiveXObject("Scripting.FileSystemObject");
var f = fso.CreateTextFile(name, true), i, count = 0, total = 0, line;
for (i = 1; i <= 100000; i++) f.WriteLine("line number " + i);
f.Close();
f = fso.OpenTextFile(name, 1);
while (!f.AtEndOfStream) { line = f.ReadLine(); count++; total += line.length; }
f.Close();
WScript.Echo(count + " " + total);
fso.DeleteFile(name);
