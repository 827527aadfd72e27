local name = "kor_bench_file.txt"
local f = io.open(name, "w")
for i = 1, 100000 do f:write("line number " .. i .. "\r\n") end
f:close()
local count, total = 0, 0
for line in io.lines(name) do
   line = line:gsub("\r$", "")
   count = count + 1
   total = total + #line
end
print(count .. " " .. total)
os.remove(name)
