<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>FaceSDK</name>
    <message>
        <location filename="../../sdk/FaceSDK_Drawing.cpp" line="17"/>
        <source>男</source>
        <translation>male</translation>
    </message>
    <message>
        <location filename="../../sdk/FaceSDK_Drawing.cpp" line="18"/>
        <source>女</source>
        <translation>female</translation>
    </message>
    <message>
        <location filename="../../sdk/FaceSDK_Drawing.cpp" line="19"/>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
    <message>
        <location filename="../../sdk/FaceSDK_Drawing.cpp" line="53"/>
        <source>%1 %2岁</source>
        <translation>%1, age %2</translation>
    </message>
    <message>
        <location filename="../../sdk/FaceSDK_Format.cpp" line="15"/>
        <source>相似度：%1%</source>
        <translation>Similarity: %1%</translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <location filename="../Main.cpp" line="55"/>
        <source>人脸识别测试 v1.0</source>
        <translation>Face Recognition Test v1.0</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="86"/>
        <source>相似度：0.0%</source>
        <translation>Similarity: 0.0%</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="89"/>
        <source>两个图片对比：</source>
        <translation>Comparison:</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="104"/>
        <source>载入图片1</source>
        <translation>Load photo 1</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="112"/>
        <source>载入图片2</source>
        <translation>Load photo 2</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="118"/>
        <source>核对人像库：</source>
        <translation>Gallery:</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="129"/>
        <source>载入图片</source>
        <translation>Load photo</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="144"/>
        <source>读入人像特征</source>
        <translation>Enrol faces</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="146"/>
        <source>清空库</source>
        <translation>Clear</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="203"/>
        <source>图片文件(%1)</source>
        <translation>Picture files (%1)</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="368"/>
        <source>此处只能放入一个图片文件。</source>
        <translation>Drop a single picture file here.</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="392"/>
        <source>以下文件未能读入人像库：</source>
        <translation>These files could not be enrolled:</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="390"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="401"/>
        <source>正在读入人像库：第 %1 张，共 %2 张</source>
        <translation>Enrolling picture %1 of %2</translation>
    </message>
</context>
<context>
    <name>tk::TPictureWindow</name>
    <message>
        <location filename="../../toolkit/PictureWindow.cpp" line="165"/>
        <source>适合窗口</source>
        <translation>Fit to window</translation>
    </message>
</context>
</TS>
