Dim fso, f, i, count, total, line, name
name = "kor_bench_file.txt"
Set fso = CreateObject("Scripting.FileSystemObject")
Set f = fso.CreateTextFile(name, True)
For i = 1 To 100000
   f.WriteLine "line number " & i
Next
f.Close
Set f = fso.OpenTextFile(name, 1)
count = 0
total = 0
Do While Not f.AtEndOfStream
   line = f.ReadLine
   count = count + 1
   total = total + Len(line)
Loop
f.Close
WScript.Echo count & " " & total
fso.DeleteFile name
