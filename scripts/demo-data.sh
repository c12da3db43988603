#!/bin/sh
# Fills a data folder with a few backup plans, their results and a backup
# log, for screenshots and for trying the window by hand.
#   scripts/demo-data.sh MAINTCTL DATA_DIR FOLDER...
# MAINTCTL: the maintctl to use (the Linux one also writes the tables of a
# Windows user: the files are the same). FOLDER: the plans' folders as the
# daemon will see them (three are used; fewer repeat the last).
set -eu
maintctl=$1 data=$2
shift 2
[ $# -ge 1 ] || { echo "usage: $0 MAINTCTL DATA_DIR FOLDER..." >&2; exit 2; }
f1=$1 f2=${2:-$1} f3=${3:-${2:-$1}}
mkdir -p "$data"

today=$(date +%Y-%m-%d)
yesterday=$(date -d yesterday +%Y-%m-%d)

plans='{"fields":[{"name":"user_name","size":50,"type":1,"required":0},
 {"name":"bkup_time","size":0,"type":10,"required":0},
 {"name":"bkup_path","size":250,"type":1,"required":0}],
 "records":[
 {"user_name":"张三","bkup_time":"02:30:00.000","bkup_path":"'"$f1"'"},
 {"user_name":"李四","bkup_time":"03:00:00.000","bkup_path":"'"$f2"'"},
 {"user_name":"王五","bkup_time":"23:50:00.000","bkup_path":"'"$f3"'"}]}'

results='{"fields":[{"name":"user_name","size":50,"type":1,"required":0},
 {"name":"last_exec_time","size":0,"type":11,"required":0},
 {"name":"last_exec_result","size":1,"type":3,"required":0}],
 "records":[
 {"user_name":"张三","last_exec_time":"'"$today"' 02:30:04.112","last_exec_result":1},
 {"user_name":"李四","last_exec_time":"'"$today"' 03:00:21.930","last_exec_result":2}]}'

log='{"fields":[{"name":"rec_time","size":0,"type":11,"required":0},
 {"name":"user_name","size":50,"type":1,"required":0},
 {"name":"log_level","size":0,"type":3,"required":0},
 {"name":"log_text","size":2000,"type":1,"required":0}],
 "records":[
 {"rec_time":"'"$yesterday"' 09:12:30.500","user_name":"自动备份线程","log_level":0,"log_text":"自动备份线程已经启动"},
 {"rec_time":"'"$yesterday"' 23:50:00.015","user_name":"王五","log_level":0,"log_text":"开始执行自动备份计划"},
 {"rec_time":"'"$yesterday"' 23:50:00.402","user_name":"王五","log_level":1,"log_text":"备份文件夹内的文件没有变动，无需备份"},
 {"rec_time":"'"$today"' 02:30:00.021","user_name":"张三","log_level":0,"log_text":"开始执行自动备份计划"},
 {"rec_time":"'"$today"' 02:30:00.640","user_name":"张三","log_level":1,"log_text":"备份文件夹内的文件有变动"},
 {"rec_time":"'"$today"' 02:30:01.377","user_name":"张三","log_level":1,"log_text":"把变动的文件备份到本地库完成"},
 {"rec_time":"'"$today"' 02:30:04.112","user_name":"张三","log_level":1,"log_text":"把本地备份库推送到服务器完成"},
 {"rec_time":"'"$today"' 02:30:04.113","user_name":"张三","log_level":1,"log_text":"备份计划完成"},
 {"rec_time":"'"$today"' 03:00:00.009","user_name":"李四","log_level":0,"log_text":"开始执行自动备份计划"},
 {"rec_time":"'"$today"' 03:00:00.511","user_name":"李四","log_level":1,"log_text":"备份文件夹内的文件有变动"},
 {"rec_time":"'"$today"' 03:00:01.204","user_name":"李四","log_level":1,"log_text":"把变动的文件备份到本地库完成"},
 {"rec_time":"'"$today"' 03:00:21.930","user_name":"李四","log_level":3,"log_text":"把本地备份库推送到服务器失败：\nfatal: unable to access '"'"'http://git.example.local/lisi.git/'"'"': Could not resolve host: git.example.local"}]}'

printf '%s' "$plans" | "$maintctl" table load "$data/plan.data"
printf '%s' "$results" | "$maintctl" table load "$data/bkup_result.data"
printf '%s' "$log" | "$maintctl" table load "$data/bkup_log.data"
