Dim fso, d, i, f, n, total
Set fso = CreateObject("Scripting.FileSystemObject")
d = "kor_bench_files"
fso.CreateFolder d
fso.CreateFolder d & "\src"
fso.CreateFolder d & "\dst"
For i = 1 To 2000
   Set f = fso.CreateTextFile(d & "\src\f" & i & ".txt", True)
   f.Write "file number " & i
   f.Close
Next
fso.CopyFile d & "\src\*.txt", d & "\dst\", True
n = 0
total = 0
For Each f In fso.GetFolder(d & "\dst").Files
   n = n + 1
   total = total + fso.GetFile(d & "\dst\" & f.Name).Size
Next
fso.DeleteFile d & "\src\*.txt"
fso.DeleteFile d & "\dst\*.txt"
fso.DeleteFolder d & "\src"
fso.DeleteFolder d & "\dst"
fso.DeleteFolder d
WScript.Echo n & " " & total
