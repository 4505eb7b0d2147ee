<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/FennoquillReport">
    <html>
      <head><title>Queue report</title><link rel="stylesheet" href="/fq.css"/></head>
      <body>
        <h1>Queue report</h1>
        <table>
          <tr><th>Source</th><th>Type</th><th>Size (KB)</th><th>Duration</th><th>Done</th><th>Streams</th><th>Speed</th></tr>
          <xsl:for-each select="item">
            <tr>
              <td><xsl:value-of select="path"/></td>
              <td><xsl:value-of select="type"/></td>
              <td><xsl:value-of select="size"/></td>
              <td><xsl:value-of select="duration"/></td>
              <td><xsl:if test="done = 1">yes</xsl:if></td>
              <td>
                <xsl:for-each select="info/video">video <xsl:value-of select="codec"/><xsl:text> </xsl:text><xsl:value-of select="width"/>x<xsl:value-of select="height"/><br/></xsl:for-each>
                <xsl:for-each select="info/audio">audio <xsl:value-of select="codec"/><xsl:text> </xsl:text><xsl:value-of select="samplerate"/> Hz<br/></xsl:for-each>
              </td>
              <td><xsl:value-of select="benchmark/speed"/></td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
