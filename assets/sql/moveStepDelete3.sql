DELETE FROM {{TableName}}
WHERE {{FieldChild}} IN (
    SELECT {{FieldChild}} FROM {{TableName}} WHERE
        {{FieldParent}} = '{{MoveId}}'
) -- 评论 #6 的所有后代（包括评论 #6 自身）
AND {{FieldParent}} IN (
    SELECT {{FieldParent}} FROM {{TableName}} WHERE {{FieldChild}} = '{{MoveId}}'
) AND
        {{FieldParent}} != {{FieldChild}}
; -- 评论 #6 的所有祖先