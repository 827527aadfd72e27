var fso = new ActiveXObject("Scripting.FileSystemObject");
var d = "kor_bench_files", i, f, n = 0, total = 0;
fso.CreateFolder(d);
fso.CreateFolder(d + "\\src");
fso.CreateFolder(d + "\\dst");
for (i = 1; i <= 2000; i++) {
   f = fso.CreateTextFile(d + "\\src\\f" + i + ".txt", true);
   f.Write("file number " + i);
   f.Close();
}
fso.CopyFile(d + "\\src\\*.txt", d + "\\dst\\", true);
// Wine's JScript has no Enumerator to walk the folder's Files collection:
// the count comes from the collection and the sizes by the names written.
n = fso.GetFolder(d + "\\dst").Files.Count;
for (i = 1; i <= n; i++)
   total += fso.GetFile(d + "\\dst\\f" + i + ".txt").Size;
fso.DeleteFile(d + "\\src\\*.txt");
fso.DeleteFile(d + "\\dst\\*.txt");
fso.DeleteFolder(d + "\\src");
fso.DeleteFolder(d + "\\dst");
fso.DeleteFolder(d);
WScript.Echo(n + " " + total);
