<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Quenta</name>
    <message>
        <source>unplugged at %1</source>
        <translation>在%1时被拔出</translation>
    </message>
    <message>
        <source>the terminal took no data at %1</source>
        <translation>终端在%1时不接收数据</translation>
    </message>
    <message>
        <source>took no data at %1</source>
        <translation>在%1时不接收数据</translation>
    </message>
    <message>
        <source>no answer within %1 at %2</source>
        <translation>在%2时 %1 内无应答</translation>
    </message>
    <message>
        <source>no answer at %1</source>
        <translation>在%1时无应答</translation>
    </message>
    <message>
        <source>garbled answer at %1</source>
        <translation>在%1时应答乱码</translation>
    </message>
    <message>
        <source>the answer was garbled at %1: received %2</source>
        <translation>在%1时应答乱码：收到 %2</translation>
    </message>
    <message>
        <source>answer out of sequence at %1: expected %2, received %3</source>
        <translation>在%1时应答序号错乱：应为 %2，收到 %3</translation>
    </message>
    <message>
        <source>out of sequence at %1</source>
        <translation>在%1时序号错乱</translation>
    </message>
    <message>
        <source>the answer was garbled at %1: status %2</source>
        <translation>在%1时应答乱码：状态 %2</translation>
    </message>
    <message>
        <source>the terminal refused %1 with status %2</source>
        <translation>终端拒绝了%1，状态 %2</translation>
    </message>
    <message>
        <source>refused at %1</source>
        <translation>在%1时被拒绝</translation>
    </message>
    <message>
        <source>the terminal answered %1 with %2</source>
        <translation>终端对 %1 应答 %2</translation>
    </message>
    <message>
        <source>the key-hash query</source>
        <translation>查询密钥哈希</translation>
    </message>
    <message>
        <source>the answer was garbled at the key-hash query: %1 bytes, not 34: %2</source>
        <translation>查询密钥哈希时应答乱码：%1 字节，不是 34：%2</translation>
    </message>
    <message>
        <source>the answer was garbled at the key-hash query: status %1</source>
        <translation>查询密钥哈希时应答乱码：状态 %1</translation>
    </message>
    <message>
        <source>the terminal answered the key-hash query with status %1, not 90 00</source>
        <translation>终端对密钥哈希查询应答状态 %1，不是 90 00</translation>
    </message>
    <message>
        <source>%1.</source>
        <translation>%1。</translation>
    </message>
    <message>
        <source>%1. Next: %2.</source>
        <translation>%1。下一步：%2。</translation>
    </message>
    <message>
        <source>plug it in again</source>
        <translation>重新插入</translation>
    </message>
    <message>
        <source>tell the line engineer: %1</source>
        <translation>告诉产线工程师：%1</translation>
    </message>
    <message>
        <source>tell the line engineer</source>
        <translation>告诉产线工程师</translation>
    </message>
    <message>
        <source>Hide&lt;&lt;</source>
        <translation>隐藏&lt;&lt;</translation>
    </message>
    <message>
        <source>Logs&gt;&gt;</source>
        <translation>日志&gt;&gt;</translation>
    </message>
    <message>
        <source>Slot %1 is mended (line engineer)</source>
        <translation>%1槽位已修好（产线工程师）</translation>
    </message>
    <message>
        <source>plug it into another slot</source>
        <translation>换个槽位插入</translation>
    </message>
    <message>
        <source>%1: the line engineer says the slot is mended; it is no longer suspect.</source>
        <translation>%1：产线工程师确认槽位已修好；不再可疑。</translation>
    </message>
    <message>
        <source>%1: the line engineer says the slot is mended.</source>
        <translation>%1：产线工程师确认槽位已修好。</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1，%2</translation>
    </message>
    <message>
        <source>Check its cable and USB port; use another slot meanwhile.</source>
        <translation>请检查线缆和 USB 端口；期间使用其他槽位。</translation>
    </message>
    <message>
        <source>%1 terminals in a row failed here</source>
        <translation>连续 %1 台终端在此失败</translation>
    </message>
    <message>
        <source>%1 jobs in a row failed here, of terminals without a serial number</source>
        <translation>连续 %1 次作业在此失败，终端无序列号</translation>
    </message>
    <message>
        <source>%1 jobs in a row failed here, of %2 terminals</source>
        <translation>连续 %1 次作业在此失败，共 %2 台终端</translation>
    </message>
    <message>
        <source>%1: %2 (%3). %4</source>
        <translation>%1：%2（%3）。%4</translation>
    </message>
    <message>
        <source>%1 of its last %2 jobs failed on the way to the terminal, of terminals without a serial number</source>
        <translation>最近 %2 次作业中 %1 次在通往终端的路上失败，终端无序列号</translation>
    </message>
    <message>
        <source>%1 of its last %2 jobs failed on the way to the terminal, of %3 terminals</source>
        <translation>最近 %2 次作业中 %1 次在通往终端的路上失败，共 %3 台终端</translation>
    </message>
    <message>
        <source>%1: %2 terminals in a row were flashed here; the slot is no longer suspect.</source>
        <translation>%1：连续 %2 台终端在此烧录成功；槽位不再可疑。</translation>
    </message>
    <message>
        <source>on %1 at %2</source>
        <translation>%2 在%1</translation>
    </message>
    <message>
        <source>failed before %1</source>
        <translation>之前失败过：%1</translation>
    </message>
    <message>
        <source>plug it into another slot; slot %1 needs the line engineer (its cable or USB port)</source>
        <translation>换个槽位插入；%1槽位需要产线工程师（线缆或 USB 端口）</translation>
    </message>
    <message>
        <source>set the terminal aside for repair</source>
        <translation>放到一边送修</translation>
    </message>
    <message>
        <source>the terminal&apos;s key hash %1 matches no group: no KEYHASH-0 to KEYHASH-%2 is set in DevPath.ini</source>
        <translation>终端的密钥哈希 %1 不属于任何组：DevPath.ini 中没有设置 KEYHASH-0 到 KEYHASH-%2</translation>
    </message>
    <message>
        <source>the terminal&apos;s key hash %1 does not match %2, the only group set</source>
        <translation>终端的密钥哈希 %1 与唯一设置的组 %2 不符</translation>
    </message>
    <message>
        <source>the terminal&apos;s key hash %1 matches neither %2 nor %3</source>
        <translation>终端的密钥哈希 %1 与 %2 和 %3 都不符</translation>
    </message>
    <message>
        <source>the terminal&apos;s key hash %1 matches none of %2 and %3</source>
        <translation>终端的密钥哈希 %1 与 %2 和 %3 都不符</translation>
    </message>
    <message>
        <source> Its record could not be written yet: the station keeps it until it can.</source>
        <translation> 其记录暂时无法写入：工作站会保留它，直到可以写入。</translation>
    </message>
    <message>
        <source>%1; it %2</source>
        <translation>%1；该终端%2</translation>
    </message>
    <message>
        <source>failed after %1: %2 Why: %3</source>
        <translation>%1 后失败：%2 原因：%3</translation>
    </message>
    <message>
        <source>failed after %1: %2. Why: %3</source>
        <translation>%1 后失败：%2。原因：%3</translation>
    </message>
    <message>
        <source>refused: %1</source>
        <translation>已拒绝：%1</translation>
    </message>
    <message>
        <source>[DATABASE] Key in DevPath.ini cannot be used: %1</source>
        <translation>DevPath.ini 中的 [DATABASE] Key 无法使用：%1</translation>
    </message>
    <message>
        <source>The station key cannot be used: %1. Tell the line engineer.</source>
        <translation>工作站密钥无法使用：%1。请告诉产线工程师。</translation>
    </message>
    <message>
        <source>the station&apos;s key is unusable; run quenta-check</source>
        <translation>工作站密钥不可用；请运行 quenta-check</translation>
    </message>
    <message>
        <source>%1 in DevPath.ini is missing or of the wrong length</source>
        <translation>DevPath.ini 中的 %1 缺失或长度不对</translation>
    </message>
    <message>
        <source>Firmware key N length is incorrect!</source>
        <translation>固件密钥 N 长度不正确！</translation>
    </message>
    <message>
        <source>Firmware key E length is incorrect!</source>
        <translation>固件密钥 E 长度不正确！</translation>
    </message>
    <message>
        <source>Firmware key D length is incorrect!</source>
        <translation>固件密钥 D 长度不正确！</translation>
    </message>
    <message>
        <source>This USB port is not one of the station&apos;s slots (%1), and slot %2 already shows another such port. Plug the terminal into a slot.</source>
        <translation>这个 USB 端口不是工作站的槽位（%1），%2槽位已在显示另一个这样的端口。请把终端插到槽位上。</translation>
    </message>
    <message>
        <source>%1 is bound to no slot, and slot %2 already shows COM%3, the other port bound to none; the line engineer binds the station&apos;s ports with the binding tool</source>
        <translation>%1 未绑定槽位，%2槽位已在显示另一个未绑定的端口 COM%3；产线工程师用绑定工具绑定工作站端口</translation>
    </message>
    <message>
        <source>plug the terminal into a slot</source>
        <translation>把终端插到槽位上</translation>
    </message>
    <message>
        <source>%1 is bound to no slot: slot %2 shows it, one terminal at a time</source>
        <translation>%1 未绑定槽位：由%2槽位显示，一次一台终端</translation>
    </message>
    <message>
        <source>an unexpected error: %1</source>
        <translation>意外错误：%1</translation>
    </message>
    <message>
        <source>Station error, plug the terminal in again</source>
        <translation>工作站出错，请重新插入终端</translation>
    </message>
    <message>
        <source>terminal arrived</source>
        <translation>终端已插入</translation>
    </message>
    <message>
        <source>terminal arrived (job %1 of this unit since the station started, as it was plugged again without a serial number)</source>
        <translation>终端已插入（工作站启动以来该终端的第 %1 次作业，按无序列号重插识别）</translation>
    </message>
    <message>
        <source>terminal arrived (job %1 of this unit since the station started)</source>
        <translation>终端已插入（工作站启动以来该终端的第 %1 次作业）</translation>
    </message>
    <message>
        <source>This USB port is not one of the station&apos;s slots (%1). Plug the terminal into a slot.</source>
        <translation>这个 USB 端口不是工作站的槽位（%1）。请把终端插到槽位上。</translation>
    </message>
    <message>
        <source>%1 is bound to no slot and every slot is bound to another port; the line engineer binds the station&apos;s ports with the binding tool</source>
        <translation>%1 未绑定槽位，所有槽位都已绑定其他端口；产线工程师用绑定工具绑定工作站端口</translation>
    </message>
    <message>
        <source>no record could be written, and [RECORDS] Required is set</source>
        <translation>无法写入记录，且设置了 [RECORDS] Required</translation>
    </message>
    <message>
        <source>the records folder cannot be written</source>
        <translation>记录文件夹无法写入</translation>
    </message>
    <message>
        <source>No record can be kept: not flashed</source>
        <translation>无法保存记录：未烧录</translation>
    </message>
    <message>
        <source>refused: no record can be written ([RECORDS] Required); nothing was sent to the terminal</source>
        <translation>已拒绝：无法写入记录（[RECORDS] Required）；未向终端发送任何数据</translation>
    </message>
    <message>
        <source>AT device insertion</source>
        <translation>终端已插入</translation>
    </message>
    <message>
        <source>Reading firmware to cache...</source>
        <translation>正在读取固件到缓存...</translation>
    </message>
    <message>
        <source>Serial port opening failure</source>
        <translation>串口打开失败</translation>
    </message>
    <message>
        <source>COM%1 could not be opened: %2</source>
        <translation>COM%1 无法打开：%2</translation>
    </message>
    <message>
        <source>[GOTO CCID] Recv Data is NULL</source>
        <translation>[GOTO CCID] 无应答数据</translation>
    </message>
    <message>
        <source>Switching channels...</source>
        <translation>正在切换通道...</translation>
    </message>
    <message>
        <source>Failed to get public key hash</source>
        <translation>获取公钥哈希失败</translation>
    </message>
    <message>
        <source>public key hash data error</source>
        <translation>公钥哈希数据错误</translation>
    </message>
    <message>
        <source>no group for this terminal&apos;s key</source>
        <translation>此终端的密钥没有对应的组</translation>
    </message>
    <message>
        <source>key group %1</source>
        <translation>密钥组 %1</translation>
    </message>
    <message>
        <source>key group %1 (%2)</source>
        <translation>密钥组 %1（%2）</translation>
    </message>
    <message>
        <source>the package of group %1 %2</source>
        <translation>组 %1 的固件包%2</translation>
    </message>
    <message>
        <source>package fetch failed after %1 ms: %2 (%3)</source>
        <translation>获取固件包 %1 毫秒后失败：%2（%3）</translation>
    </message>
    <message>
        <source>package fetched in %1 ms, %2 bytes (%3)</source>
        <translation>已获取固件包，用时 %1 毫秒，%2 字节（%3）</translation>
    </message>
    <message>
        <source>the station&apos;s key cannot be used; run quenta-check</source>
        <translation>工作站密钥无法使用；请运行 quenta-check</translation>
    </message>
    <message>
        <source>Failed to read the App, please contact the manufacturer!</source>
        <translation>读取应用失败，请联系厂家！</translation>
    </message>
    <message>
        <source>the package could not be fetched: %1</source>
        <translation>无法获取固件包：%1</translation>
    </message>
    <message>
        <source>is not one this station can open (URLZel-%1)</source>
        <translation>不是本工作站能打开的（URLZel-%1）</translation>
    </message>
    <message>
        <source>cannot be fetched (URLZel-%1)</source>
        <translation>无法获取（URLZel-%1）</translation>
    </message>
    <message>
        <source>no image to check: the station holds none</source>
        <translation>没有可校验的镜像：工作站没有镜像</translation>
    </message>
    <message>
        <source>image MD5 differs: MD5-%1 expects %2, the image has %3</source>
        <translation>镜像 MD5 不符：MD5-%1 应为 %2，镜像为 %3</translation>
    </message>
    <message>
        <source>(nothing)</source>
        <translation>（空）</translation>
    </message>
    <message>
        <source>File acquisition failed, or MD5 checksum is incorrect</source>
        <translation>获取文件失败，或 MD5 校验不正确</translation>
    </message>
    <message>
        <source>is not set (URLZel-%1)</source>
        <translation>未设置（URLZel-%1）</translation>
    </message>
    <message>
        <source>MD5-%1 and the package differ</source>
        <translation>MD5-%1 与固件包不符</translation>
    </message>
    <message>
        <source>Firmware image is too short</source>
        <translation>固件镜像太短</translation>
    </message>
    <message>
        <source>the image is %1 bytes, without a body after its first %2</source>
        <translation>镜像只有 %1 字节，前 %2 字节之后没有内容</translation>
    </message>
    <message>
        <source>holds no firmware</source>
        <translation>不含固件</translation>
    </message>
    <message>
        <source>block %1 of %2</source>
        <translation>第 %1/%2 块</translation>
    </message>
    <message>
        <source>block %1</source>
        <translation>第 %1 块</translation>
    </message>
    <message>
        <source>the start frame</source>
        <translation>起始帧</translation>
    </message>
    <message>
        <source>the digest frame</source>
        <translation>摘要帧</translation>
    </message>
    <message>
        <source>update start error</source>
        <translation>更新开始出错</translation>
    </message>
    <message>
        <source>update down error</source>
        <translation>下载出错</translation>
    </message>
    <message>
        <source>Downloading firmware   [%1 %]</source>
        <translation>正在下载固件   [%1 %]</translation>
    </message>
    <message>
        <source>Checking data..</source>
        <translation>正在校验数据..</translation>
    </message>
    <message>
        <source>upate hash error</source>
        <translation>哈希校验出错</translation>
    </message>
    <message>
        <source>Resetting the security chip...</source>
        <translation>正在复位安全芯片...</translation>
    </message>
    <message>
        <source>The security chip failed to reset</source>
        <translation>安全芯片复位失败</translation>
    </message>
    <message>
        <source>The security chip is reset successfully</source>
        <translation>安全芯片复位成功</translation>
    </message>
    <message>
        <source>Firmware downloaded successfully</source>
        <translation>固件下载成功</translation>
    </message>
    <message>
        <source>firmware downloaded in %1.</source>
        <translation>固件下载完成，用时 %1。</translation>
    </message>
    <message>
        <source>Device Info</source>
        <translation>设备信息</translation>
    </message>
    <message>
        <source>ProductTest</source>
        <translation>生产测试</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>IC Test</source>
        <translation>IC 测试</translation>
    </message>
    <message>
        <source>MSC Test</source>
        <translation>MSC 测试</translation>
    </message>
    <message>
        <source>CC Test</source>
        <translation>CC 测试</translation>
    </message>
    <message>
        <source>Communication</source>
        <translation>通信</translation>
    </message>
    <message>
        <source>Configure</source>
        <translation>配置</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Bluetooth</source>
        <translation>蓝牙</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Star&amp;S</source>
        <translation>开始(&amp;S)</translation>
    </message>
    <message>
        <source>End&amp;E</source>
        <translation>结束(&amp;E)</translation>
    </message>
    <message>
        <source>Test Info</source>
        <translation>测试信息</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>工作站</translation>
    </message>
    <message>
        <source>Job records and the station&apos;s log file cannot be written. Tell the line engineer: the folder %1 cannot be written (%2).</source>
        <translation>作业记录和工作站日志文件无法写入。请告诉产线工程师：文件夹 %1 无法写入（%2）。</translation>
    </message>
    <message>
        <source>Job records cannot be written. Tell the line engineer: the folder %1 cannot be written (%2).</source>
        <translation>作业记录无法写入。请告诉产线工程师：文件夹 %1 无法写入（%2）。</translation>
    </message>
    <message>
        <source> Until it is mended, no terminal is flashed.</source>
        <translation> 修好之前，不烧录任何终端。</translation>
    </message>
    <message>
        <source> Downloads go on; the station keeps their records until they can be written, and loses them if it is closed before.</source>
        <translation> 下载继续；工作站保留记录直到可以写入，若在此之前关闭则记录丢失。</translation>
    </message>
    <message>
        <source>This station keeps a record of every terminal, and records cannot be written now. Nothing was sent to the terminal. Tell the line engineer: the folder %1 cannot be written (%2).</source>
        <translation>本工作站为每台终端保存记录，现在无法写入记录。未向终端发送任何数据。请告诉产线工程师：文件夹 %1 无法写入（%2）。</translation>
    </message>
    <message>
        <source> (said at the station)</source>
        <translation>（在工作站上确认）</translation>
    </message>
    <message>
        <source>! = check cable and port; use another slot</source>
        <translation>! = 查线缆和端口；用别的槽位</translation>
    </message>
    <message>
        <source>Next: set the terminal aside for repair</source>
        <translation>下一步：放到一边送修</translation>
    </message>
    <message>
        <source>Next: another slot; ! = needs line engineer</source>
        <translation>下一步：换槽位；! = 需产线工程师</translation>
    </message>
    <message>
        <source>Next: plug it into another slot</source>
        <translation>下一步：换个槽位插入</translation>
    </message>
    <message>
        <source>Next: plug it in again</source>
        <translation>下一步：重新插入</translation>
    </message>
    <message>
        <source>Next: tell the line engineer</source>
        <translation>下一步：告诉产线工程师</translation>
    </message>
    <message>
        <source>Next: %1</source>
        <translation>下一步：%1</translation>
    </message>
    <message>
        <source>since %1: %2 job(s), %3 flashed, %4 failed, %5 refused</source>
        <translation>自 %1 起：%2 次作业，%3 次烧录成功，%4 次失败，%5 次拒绝</translation>
    </message>
    <message>
        <source>was plugged in before the station started: it is flashed when plugged in again</source>
        <translation>在工作站启动前已插入：重新插入后才会烧录</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>The download station is already running on this computer.</source>
        <translation>本机已在运行下载工作站。</translation>
    </message>
    <message>
        <source>Load Util Dll failed</source>
        <translation>加载 Util Dll 失败</translation>
    </message>
    <message>
        <source>%1 is missing from %2, but the whole copy a save cut by a power loss left beside it is read instead; an engineer&apos;s next save or an administrator&apos;s quenta-check puts it back. It holds the station key: do not make a new key</source>
        <translation>%2 中缺少 %1，但读取了断电中断保存时留在旁边的完整副本；工程师下次保存或管理员运行 quenta-check 会恢复它。它含有工作站密钥：不要生成新密钥</translation>
    </message>
    <message>
        <source>%1 is missing from %2: no port is bound and no terminal can be flashed; an administrator makes it with &quot;quenta-pkg keygen --ini DevPath.ini --group &lt;station accounts&apos; group&gt; --engineers &lt;line engineers&apos; group&gt;&quot; there (FIRST-STEPS.txt)</source>
        <translation>%2 中缺少 %1：没有绑定端口，无法烧录终端；管理员在该处用 &quot;quenta-pkg keygen --ini DevPath.ini --group &lt;station accounts&apos; group&gt; --engineers &lt;line engineers&apos; group&gt;&quot; 生成它（FIRST-STEPS.txt）</translation>
    </message>
    <message>
        <source>%1 in %2 cannot be read (%3): no port is bound and no terminal can be flashed; the station&apos;s account needs to read it (%4)</source>
        <translation>%2 中的 %1 无法读取（%3）：没有绑定端口，无法烧录终端；工作站账户需要能读取它（%4）</translation>
    </message>
    <message>
        <source>started; %1 slot(s) bound</source>
        <translation>已启动；绑定了 %1 个槽位</translation>
    </message>
    <message>
        <source>started; %1 slot(s) bound: %2</source>
        <translation>已启动；绑定了 %1 个槽位：%2</translation>
    </message>
    <message>
        <source>[RECORDS] Station is longer than %1 bytes: the records name the station by its first %2</source>
        <translation>[RECORDS] Station 超过 %1 字节：记录只用其前 %2 字节命名工作站</translation>
    </message>
    <message>
        <source>records are shipped to the collector %1 from %2</source>
        <translation>记录从 %2 发送到收集器 %1</translation>
    </message>
    <message>
        <source>Flashing 1 terminal: wait until the station shows each one done</source>
        <translation>正在烧录 1 台终端：请等工作站显示完成</translation>
    </message>
    <message>
        <source>Flashing %1 terminals: wait until the station shows each one done</source>
        <translation>正在烧录 %1 台终端：请等工作站显示每台都完成</translation>
    </message>
    <message>
        <source> - closing when the running downloads end</source>
        <translation> - 正在进行的下载结束后关闭</translation>
    </message>
    <message>
        <source>Firmware Upgrade Tool</source>
        <translation>固件升级工具</translation>
    </message>
    <message>
        <source>One</source>
        <translation>1号</translation>
    </message>
    <message>
        <source>Two</source>
        <translation>2号</translation>
    </message>
    <message>
        <source>Three</source>
        <translation>3号</translation>
    </message>
    <message>
        <source>Four</source>
        <translation>4号</translation>
    </message>
    <message>
        <source>Five</source>
        <translation>5号</translation>
    </message>
    <message>
        <source>Six</source>
        <translation>6号</translation>
    </message>
    <message>
        <source>Seven</source>
        <translation>7号</translation>
    </message>
    <message>
        <source>Eight</source>
        <translation>8号</translation>
    </message>
    <message>
        <source>Nine</source>
        <translation>9号</translation>
    </message>
    <message>
        <source>Ten</source>
        <translation>10号</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>Windows asked to end the session; refused: %1</source>
        <translation>Windows 要求结束会话；已拒绝：%1</translation>
    </message>
    <message>
        <source>the session ended while %1 terminal(s) were being flashed: each is left in its security chip&apos;s channel; plug it in again once the station is back</source>
        <translation>会话结束时有 %1 台终端正在烧录：每台都停在安全芯片通道中；工作站恢复后重新插入</translation>
    </message>
    <message>
        <source>Firmware release key setting is incorrect!</source>
        <translation>固件发布密钥设置不正确！</translation>
    </message>
    <message>
        <source>%1 cannot be used: %2</source>
        <translation>%1 无法使用：%2</translation>
    </message>
    <message>
        <source>%1 is unusable; run quenta-check</source>
        <translation>%1 不可用；请运行 quenta-check</translation>
    </message>
    <message>
        <source>image SHA-256 differs: %1 expects %2, the image has %3</source>
        <translation>镜像 SHA-256 不符：%1 应为 %2，镜像为 %3</translation>
    </message>
    <message>
        <source>File acquisition failed, or SHA256 checksum is incorrect</source>
        <translation>获取文件失败，或 SHA256 校验不正确</translation>
    </message>
    <message>
        <source>%1 and the package differ</source>
        <translation>%1 与固件包不符</translation>
    </message>
    <message>
        <source>Firmware is not signed for release!</source>
        <translation>固件未经发布签名！</translation>
    </message>
    <message>
        <source>the package of group %1 is not signed by a release key of this station; run quenta-check</source>
        <translation>组 %1 的固件包未用本工作站的发布密钥签名；请运行 quenta-check</translation>
    </message>
    <message>
        <source>no %1: the image the station holds is used</source>
        <translation>没有 %1：使用工作站已有的镜像</translation>
    </message>
    <message>
        <source>%1=%2 %3: the station speaks the system&apos;s language (%4)</source>
        <translation>%1=%2 %3：工作站使用系统语言（%4）</translation>
    </message>
    <message>
        <source>%1=%2 %3: a slot is suspect after %4 failed jobs</source>
        <translation>%1=%2 %3：槽位在 %4 次失败后可疑</translation>
    </message>
    <message>
        <source>no slot is marked suspect (%1=0)</source>
        <translation>不标记可疑槽位（%1=0）</translation>
    </message>
    <message>
        <source>a terminal is flashed only when its record can be written (%1)</source>
        <translation>只有能写入记录时才烧录终端（%1）</translation>
    </message>
    <message>
        <source>%1=%2: %3; records are not shipped</source>
        <translation>%1=%2：%3；不发送记录</translation>
    </message>
    <message>
        <source>%1. No terminal can be flashed until it is. Tell the line engineer.</source>
        <translation>%1。在此之前任何终端都无法烧录。请通知产线工程师。</translation>
    </message>
    <message>
        <source>DevPath.ini is saved as UTF-16</source>
        <translation>DevPath.ini 保存为 UTF-16 编码</translation>
    </message>
    <message>
        <source>%1: no port is bound and no terminal can be flashed</source>
        <translation>%1：没有绑定任何端口，任何终端都无法烧录</translation>
    </message>
    <message>
        <source>DevPath.ini is saved as UTF-16: save it as ANSI or UTF-8</source>
        <translation>DevPath.ini 保存为 UTF-16 编码：请另存为 ANSI 或 UTF-8</translation>
    </message>
    <message>
        <source>Unplug the terminal and plug it into the same slot again.</source>
        <translation>拔下终端，再插回同一个槽位。</translation>
    </message>
    <message>
        <source>Plug the terminal into another slot; a slot marked ! needs the line engineer.</source>
        <translation>把终端插到另一个槽位；标有 ! 的槽位需要产线工程师。</translation>
    </message>
    <message>
        <source>Put the terminal in the repair box; do not plug it in again.</source>
        <translation>把终端放进维修箱；不要再插。</translation>
    </message>
    <message>
        <source>Call the line engineer: the station&apos;s own set-up stops it. Keep the terminal: it is not faulty.</source>
        <translation>叫产线工程师：是工作站自身设置的问题。保留终端：终端没有故障。</translation>
    </message>
    <message>
        <source>job records cannot be written to %1: %2; the downloads go on, and the station keeps their records until they can be written</source>
        <translation>作业记录无法写入 %1：%2；下载继续，工作站保留记录直到可以写入</translation>
    </message>
    <message>
        <source>no job records are kept</source>
        <translation>不保存作业记录</translation>
    </message>
    <message>
        <source>job records and this log go to %1</source>
        <translation>作业记录和本日志保存到 %1</translation>
    </message>
    <message>
        <source>job records are written to %1 again</source>
        <translation>作业记录已恢复写入 %1</translation>
    </message>
    <message>
        <source>, with the %1 kept meanwhile</source>
        <translation>，包括期间保留的 %1 条</translation>
    </message>
    <message>
        <source>; %1 older one(s) were lost, past the %2 the station keeps</source>
        <translation>；超出工作站保留上限 %2 条，丢失了 %1 条较早的记录</translation>
    </message>
    <message>
        <source>the station&apos;s log file cannot be written to %1: %2</source>
        <translation>工作站日志文件无法写入 %1：%2</translation>
    </message>
    <message>
        <source>the station&apos;s log file is written to %1 again</source>
        <translation>工作站日志文件已恢复写入 %1</translation>
    </message>
</context>
<context>
    <name>Report</name>
    <message>
        <source>What the slot tells you</source>
        <translation>槽位告诉你什么</translation>
    </message>
    <message>
        <source>The bar&apos;s colour</source>
        <translation>进度条的颜色</translation>
    </message>
    <message>
        <source>Blue: the station is working on the terminal. Do not unplug it.</source>
        <translation>蓝色：工作站正在处理终端。不要拔下。</translation>
    </message>
    <message>
        <source>Green: the terminal is flashed. Take it out.</source>
        <translation>绿色：终端已烧录完成。取下它。</translation>
    </message>
    <message>
        <source>Red: the terminal was not flashed. Do what its badge and its Next line say.</source>
        <translation>红色：终端没有烧录成功。按左边的图标和“下一步”去做。</translation>
    </message>
    <message>
        <source>Grey: the slot is free.</source>
        <translation>灰色：槽位空闲。</translation>
    </message>
    <message>
        <source>An amber ! beside a slot: the slot itself is suspect (its cable or USB port). Use another slot and tell the line engineer.</source>
        <translation>槽位旁的琥珀色 !：槽位本身可疑（线缆或 USB 端口）。换别的槽位，并告诉产线工程师。</translation>
    </message>
    <message>
        <source>The next step, at the left of a red bar</source>
        <translation>下一步：红色进度条左边的图标</translation>
    </message>
    <message>
        <source>The grey controls</source>
        <translation>灰色的控件</translation>
    </message>
    <message>
        <source>The ProductTest and Configure controls under the slots are greyed out: this station does not use them. Close, Remove (empties the log) and Logs&gt;&gt; (shows the log) are the only buttons.</source>
        <translation>槽位下方的“生产测试”和“配置”控件是灰色的：本工作站不使用它们。只有“关闭”、“清除”（清空日志）和“日志&gt;&gt;”（显示日志）这几个按钮。</translation>
    </message>
    <message>
        <source>line and Σ: cumulative share of all %1</source>
        <translation>折线和 Σ：占全部 %1 的累计比例</translation>
    </message>
    <message>
        <source>Failures per slot, in cells of %1 minutes from %2</source>
        <translation>各槽位失败次数，自 %2 起每格 %1 分钟</translation>
    </message>
    <message>
        <source>%1 of %2 jobs failed</source>
        <translation>%2 次作业中 %1 次失败</translation>
    </message>
    <message>
        <source>failed jobs in a cell:</source>
        <translation>每格失败次数：</translation>
    </message>
    <message>
        <source>Quenta shift report</source>
        <translation>Quenta 班次报告</translation>
    </message>
    <message>
        <source>Stations: %1</source>
        <translation>工作站：%1</translation>
    </message>
    <message>
        <source>no jobs</source>
        <translation>没有作业</translation>
    </message>
    <message>
        <source>jobs %1 to %2</source>
        <translation>作业 %1 至 %2</translation>
    </message>
    <message>
        <source>asked: %1 to %2</source>
        <translation>查询：%1 至 %2</translation>
    </message>
    <message>
        <source>start</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>now</source>
        <translation>现在</translation>
    </message>
    <message>
        <source>station versions %1</source>
        <translation>工作站版本 %1</translation>
    </message>
    <message>
        <source>%1 records read, %2 read twice</source>
        <translation>读取 %1 条记录，%2 条重复</translation>
    </message>
    <message>
        <source>%1 record ids again with other content</source>
        <translation>%1 个记录编号重复且内容不同</translation>
    </message>
    <message>
        <source>%1 lines skipped</source>
        <translation>跳过 %1 行</translation>
    </message>
    <message>
        <source>The shift in figures</source>
        <translation>班次数据</translation>
    </message>
    <message>
        <source>units</source>
        <translation>终端数</translation>
    </message>
    <message>
        <source>first-pass yield</source>
        <translation>一次通过率</translation>
    </message>
    <message>
        <source>final yield</source>
        <translation>最终良率</translation>
    </message>
    <message>
        <source>units per hour</source>
        <translation>每小时终端数</translation>
    </message>
    <message>
        <source>median job</source>
        <translation>作业时间中位数</translation>
    </message>
    <message>
        <source>90th percentile</source>
        <translation>第 90 百分位</translation>
    </message>
    <message>
        <source>jobs</source>
        <translation>作业</translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation>%1 次失败</translation>
    </message>
    <message>
        <source>slots marked</source>
        <translation>标记的槽位</translation>
    </message>
    <message>
        <source>by the station</source>
        <translation>由工作站标记</translation>
    </message>
    <message>
        <source>hubs marked</source>
        <translation>标记的集线器</translation>
    </message>
    <message>
        <source>not in these records</source>
        <translation>这些记录中没有</translation>
    </message>
    <message>
        <source>units set aside</source>
        <translation>放到一边的终端</translation>
    </message>
    <message>
        <source>%1 flashed later</source>
        <translation>其中 %1 台后来烧录成功</translation>
    </message>
    <message>
        <source>station downtime</source>
        <translation>工作站停机时间</translation>
    </message>
    <message>
        <source>out of first-pass yield</source>
        <translation>不计入一次通过率</translation>
    </message>
    <message>
        <source>Causes, most first</source>
        <translation>失败原因（从多到少）</translation>
    </message>
    <message>
        <source>No job failed.</source>
        <translation>没有作业失败。</translation>
    </message>
    <message>
        <source>cause</source>
        <translation>原因</translation>
    </message>
    <message>
        <source>share</source>
        <translation>占比</translation>
    </message>
    <message>
        <source>cumulative</source>
        <translation>累计</translation>
    </message>
    <message>
        <source>next step given most</source>
        <translation>最常给出的下一步</translation>
    </message>
    <message>
        <source>Slots</source>
        <translation>槽位</translation>
    </message>
    <message>
        <source>slot</source>
        <translation>槽位</translation>
    </message>
    <message>
        <source>flashed</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>first pass</source>
        <translation>一次通过</translation>
    </message>
    <message>
        <source>final</source>
        <translation>最终</translation>
    </message>
    <message>
        <source>units/h</source>
        <translation>终端/小时</translation>
    </message>
    <message>
        <source>note</source>
        <translation>备注</translation>
    </message>
    <message>
        <source>suspect: %1</source>
        <translation>可疑：%1</translation>
    </message>
    <message>
        <source>Failures per slot and %1 minutes</source>
        <translation>各槽位每 %1 分钟的失败次数</translation>
    </message>
    <message>
        <source>Units per hour</source>
        <translation>每小时终端数</translation>
    </message>
    <message>
        <source>unit</source>
        <translation>终端</translation>
    </message>
    <message>
        <source>first job</source>
        <translation>首次作业</translation>
    </message>
    <message>
        <source>slots</source>
        <translation>槽位</translation>
    </message>
    <message>
        <source>causes</source>
        <translation>原因</translation>
    </message>
    <message>
        <source>in the end</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>(no serial)</source>
        <translation>（无序列号）</translation>
    </message>
    <message>
        <source>Units told to set aside</source>
        <translation>要求放到一边的终端</translation>
    </message>
    <message>
        <source>flashed later</source>
        <translation>后来烧录成功</translation>
    </message>
    <message>
        <source>never flashed</source>
        <translation>始终未烧录</translation>
    </message>
    <message>
        <source>None.</source>
        <translation>无。</translation>
    </message>
    <message>
        <source>Units never flashed</source>
        <translation>始终未烧录的终端</translation>
    </message>
</context>
<context>
    <name>Velbind</name>
    <message>
        <source>Load Util Dll Failed to load!</source>
        <translation>加载 Util Dll 失败！</translation>
    </message>
    <message>
        <source>Porvex.dllFailed to load!</source>
        <translation>加载 Porvex.dll 失败！</translation>
    </message>
    <message>
        <source>The port is configured</source>
        <translation>该端口已配置</translation>
    </message>
    <message>
        <source>All 16 rows are filled</source>
        <translation>16 行已全部填满</translation>
    </message>
    <message>
        <source>Port configuration failed</source>
        <translation>端口配置失败</translation>
    </message>
    <message>
        <source>Device serial port not detected</source>
        <translation>未检测到设备串口</translation>
    </message>
    <message>
        <source>Port configuration is successful</source>
        <translation>端口配置成功</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>TK21D Port Configuration Tool</source>
        <translation>TK21D 端口配置工具</translation>
    </message>
    <message>
        <source>About Velbind(&amp;A)...</source>
        <translation>关于 Velbind(&amp;A)...</translation>
    </message>
    <message>
        <source>Binding serial number</source>
        <translation>绑定序号</translation>
    </message>
    <message>
        <source>U2S port</source>
        <translation>U2S 端口</translation>
    </message>
    <message>
        <source>Port0 port</source>
        <translation>Port0 端口</translation>
    </message>
    <message>
        <source>Zel port</source>
        <translation>Zel 端口</translation>
    </message>
    <message>
        <source>Bind Bottom bag port</source>
        <translation>绑定底包端口</translation>
    </message>
    <message>
        <source>Bind application port</source>
        <translation>绑定应用端口</translation>
    </message>
    <message>
        <source>Bind Zel port</source>
        <translation>绑定 Zel 端口</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Port configuration failed: %1</source>
        <translation>端口配置失败：%1</translation>
    </message>
</context>
</TS>
