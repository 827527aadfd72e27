Dim fso, n
Set fso = CreateObject("Scripting.FileSystemObject")
n = 0
Sub Walk(folder)
   Dim f, s
   For Each f In folder.Files
      If LCase(fso.GetExtensionName(f.Name)) = "txt" Then n = n + 1
   Next
   For Each s In folder.SubFolders
      Walk s
   Next
End Sub
Walk fso.GetFolder("kor_bench_tree")
WScript.Echo n
